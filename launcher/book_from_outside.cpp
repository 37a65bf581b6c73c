/*
 * Turns a path given from outside into an absolute, normalised one and opens it in the launcher
 * through the guard; drops join the same route once their name has passed the .txt test, whatever
 * its case.
 */
#include "launcher/book_from_outside.h"

#include "launcher/NavokiU.h"
#include "platform/file_drops.h"
#include "platform/guard.h"

#include <filesystem>

namespace navoki {

void openBookFromOutside(TForm1& form, Desktop& desktop, const std::string& path)
{
    // The store opens nothing but a regular file, and never waits on one.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().native();
    // If the path could not be made absolute, ec is set and the path goes on as it was given.
    runGuarded(desktop, &form, [&] { form.openBook(ec ? path : absolute); });
}

void acceptBookDrops(TForm1& form, Desktop& desktop)
{
    acceptFileDrops(
        form,
        [](const QString& fileName, const std::string&) {
            return fileName.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
        },
        [&form, &desktop](const std::string& path) { openBookFromOutside(form, desktop, path); });
}

}  // namespace navoki
