#include "platform/guard.h"

#include "platform/desktop.h"
#include "store/io_error.h"

#include <exception>
#include <new>

namespace navoki {

void runGuarded(Desktop& desktop, QWidget* window, const std::function<void()>& handler)
{
    QString text;
    try {
        handler();
        return;
    } catch (const std::bad_alloc&) {
        // Whatever ran out of memory wrote nothing: the store only writes
        // what it has already built in full.
        text = QString::fromStdString(IoError::textFor(kNotEnoughMemory));
    } catch (const std::exception& e) {
        // Every error of ours (IoError, the list errors) carries its UTF-8 text.
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("I/O ｴﾗｰ (0)");
    }
    desktop.showError(window, withFullStop(text));
}

}  // namespace navoki
