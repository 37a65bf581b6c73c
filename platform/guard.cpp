#include "platform/guard.h"

#include "platform/desktop.h"

#include <exception>

namespace navoki {

void runGuarded(Desktop& desktop, QWidget* window, const std::function<void()>& handler)
{
    QString text;
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        // Every error of ours (IoError, the list errors) carries its UTF-8 text.
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("I/O ｴﾗｰ (0)");
    }
    desktop.showError(window, withFullStop(text));
}

}  // namespace navoki
