#include "launcher/book_from_outside.h"

#include "launcher/NavokiU.h"
#include "platform/guard.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace navoki {

void openBookFromOutside(TForm1& form, Desktop& desktop, const std::string& path)
{
    // The store opens nothing but a regular file, and never waits on one.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().native();
    runGuarded(desktop, &form, [&] { form.openBook(ec ? path : absolute); });
}

namespace {

// The first local .txt file a drag carries, as the bytes of its path: the
// address keeps them percent-encoded, whatever their encoding.
std::optional<std::string> bookIn(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && url.fileName().endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
            return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    }
    return std::nullopt;
}

// Sits in front of the window and of every widget of it that takes drops of
// its own, and takes the drops that carry a book.
class BookDrops : public QObject {
public:
    BookDrops(TForm1& form, Desktop& desktop) : QObject(&form), form_(form), desktop_(desktop) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!bookIn(drag->mimeData()))
                return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::optional<std::string> book = bookIn(drop->mimeData());
            if (!book)
                return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // Opened once the drop is over, so that an error message does not
            // keep the file manager's drag waiting.
            QTimer::singleShot(0, &form_, [this, path = *book] { openBookFromOutside(form_, desktop_, path); });
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    TForm1& form_;
    Desktop& desktop_;
};

}  // namespace

void acceptBookDrops(TForm1& form, Desktop& desktop)
{
    auto* drops = new BookDrops(form, desktop);
    form.setAcceptDrops(true);
    form.installEventFilter(drops);
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (w->acceptDrops())
            w->installEventFilter(drops);
    }
}

}  // namespace navoki
