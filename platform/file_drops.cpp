#include "platform/file_drops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <utility>

namespace navoki {

namespace {

// Sits in front of the window and of its widgets that take drops, and takes
// the drops that carry a file it accepts.
class FileDrops : public QObject {
public:
    FileDrops(QWidget& window, DropAccepts accepts, DropTake take)
        : QObject(&window), window_(window), accepts_(std::move(accepts)), take_(std::move(take))
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!fileIn(drag->mimeData()))
                return false;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::optional<std::string> file = fileIn(drop->mimeData());
            if (!file)
                return false;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            QTimer::singleShot(0, &window_, [this, path = *file] { take_(path); });
            return true;
        }
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    // The first local file of a drag that is accepted, as the bytes of its
    // path: the address keeps them percent-encoded, whatever their encoding.
    std::optional<std::string> fileIn(const QMimeData* data) const
    {
        if (!data || !data->hasUrls())
            return std::nullopt;
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile())
                continue;
            std::string path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
            if (accepts_(url.fileName(), path))
                return path;
        }
        return std::nullopt;
    }

    QWidget& window_;
    DropAccepts accepts_;
    DropTake take_;
};

}  // namespace

void acceptFileDrops(QWidget& window, DropAccepts accepts, DropTake take)
{
    auto* drops = new FileDrops(window, std::move(accepts), std::move(take));
    window.setAcceptDrops(true);
    window.installEventFilter(drops);
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (w->acceptDrops())
            w->installEventFilter(drops);
    }
}

}  // namespace navoki
