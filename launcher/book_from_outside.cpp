#include "launcher/book_from_outside.h"

#include "launcher/NavokiU.h"
#include "platform/guard.h"

#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace navoki {

void openBookFromOutside(TForm1& form, Desktop& desktop, const QString& path)
{
    // The store opens nothing but a regular file, and never waits on one.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    runGuarded(desktop, &form, [&] { form.openBook(absolute); });
}

namespace {

// The first local .txt file a drag carries.
std::optional<QString> bookIn(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && url.fileName().endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive))
            return url.toLocalFile();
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
            const std::optional<QString> book = bookIn(drop->mimeData());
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
