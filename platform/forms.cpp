#include "platform/forms.h"

#include <QFont>
#include <QImage>
#include <QResource>
#include <QWidget>
#include <QtGlobal>

#include <png.h>

// Q_INIT_RESOURCE declares the resource's init function, so it must stand
// outside any namespace.
static void registerNavokiResource()
{
    Q_INIT_RESOURCE(navoki);
}

namespace navoki {

void initFormResources()
{
    static const bool registered = (registerNavokiResource(), true);
    (void)registered;
}

void installFontSubstitutions()
{
    QFont::insertSubstitutions(QStringLiteral("ＭＳ Ｐゴシック"), {QStringLiteral("IPAPGothic")});
    QFont::insertSubstitutions(QStringLiteral("Terminal"), {QStringLiteral("IPAGothic")});
}

namespace {

void toLayoutPixels(QWidget* widget)
{
    // Only a size the form set itself; an inherited one is converted on the
    // widget that set it, which comes earlier in the walk.
    if (!widget->testAttribute(Qt::WA_SetFont))
        return;
    QFont font = widget->font();
    if (!(font.resolveMask() & QFont::SizeResolved) || font.pointSizeF() <= 0)
        return;
    font.setPixelSize(qRound(font.pointSizeF() * 96.0 / 72.0));
    widget->setFont(font);
}

}  // namespace

void applyLayoutFonts(QWidget* form)
{
    toLayoutPixels(form);
    // findChildren lists every widget before its own children.
    for (QWidget* child : form->findChildren<QWidget*>())
        toLayoutPixels(child);
}

QPixmap formPicture(const char* resourcePath)
{
    initFormResources();
    const QResource resource(QString::fromUtf8(resourcePath));
    if (!resource.isValid())
        return {};
    const QByteArray bytes = resource.uncompressedData();

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), static_cast<size_t>(bytes.size())))
        return {};
    // Byte order R, G, B, A whatever the machine's, not premultiplied.
    png.format = PNG_FORMAT_RGBA;
    QImage image(static_cast<int>(png.width), static_cast<int>(png.height), QImage::Format_RGBA8888);
    if (image.isNull()) {
        png_image_free(&png);
        return {};
    }
    if (!png_image_finish_read(&png, nullptr, image.bits(), static_cast<png_int_32>(image.bytesPerLine()), nullptr))
        return {};
    return QPixmap::fromImage(std::move(image));
}

QIcon programIcon()
{
    return QIcon(formPicture(":/forms/navoki.png"));
}

}  // namespace navoki
