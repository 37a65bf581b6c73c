#include "platform/forms.h"

#include <QFont>
#include <QWidget>
#include <QtGlobal>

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

QIcon programIcon()
{
    initFormResources();
    return QIcon(QStringLiteral(":/forms/navoki.png"));
}

}  // namespace navoki
