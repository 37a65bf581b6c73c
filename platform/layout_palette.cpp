/*
 * Turns one constant table of role colours into a QPalette and puts it in force for the
 * application and its tooltips. No state is kept between calls, so the palette is built afresh
 * each time.
 */
#include "platform/layout_palette.h"

#include <QApplication>
#include <QToolTip>

namespace navoki {

namespace {

struct RoleColours {
    QPalette::ColorRole role;
    QRgb normal;    // active and inactive windows
    QRgb disabled;  // greyed controls
};

// A role without a row here stays unset in the palette and could take its colour from elsewhere.
constexpr RoleColours kColours[] = {
    {QPalette::WindowText, 0xff000000, 0xffbebebe},    {QPalette::Button, 0xffefefef, 0xffefefef},
    {QPalette::Light, 0xffffffff, 0xffffffff},         {QPalette::Midlight, 0xffcacaca, 0xffcacaca},
    {QPalette::Dark, 0xff9f9f9f, 0xffbebebe},          {QPalette::Mid, 0xffb8b8b8, 0xffb8b8b8},
    {QPalette::Text, 0xff000000, 0xffbebebe},          {QPalette::BrightText, 0xffffffff, 0xffffffff},
    {QPalette::ButtonText, 0xff000000, 0xffbebebe},    {QPalette::Base, 0xffffffff, 0xffefefef},
    {QPalette::Window, 0xffefefef, 0xffefefef},        {QPalette::Shadow, 0xff767676, 0xffb1b1b1},
    {QPalette::Highlight, 0xff308cc6, 0xff919191},     {QPalette::HighlightedText, 0xffffffff, 0xffffffff},
    {QPalette::Link, 0xff0000ff, 0xff0000ff},          {QPalette::LinkVisited, 0xffff00ff, 0xffff00ff},
    {QPalette::AlternateBase, 0xfff7f7f7, 0xfff7f7f7}, {QPalette::ToolTipBase, 0xffffffdc, 0xffffffdc},
    {QPalette::ToolTipText, 0xff000000, 0xff000000},   {QPalette::PlaceholderText, 0x80000000, 0x80000000},
};

}  // namespace

QPalette layoutPalette()
{
    QPalette palette;
    for (const RoleColours& c : kColours) {
        // fromRgba keeps the alpha byte, which QColor's QRgb constructor ignores:
        // PlaceholderText's 0x80000000 stays half-transparent black, not solid.
        palette.setColor(QPalette::Active, c.role, QColor::fromRgba(c.normal));
        // The same colour as for Active, so a selection stays 0xff308cc6 when its window loses the
        // focus.
        palette.setColor(QPalette::Inactive, c.role, QColor::fromRgba(c.normal));
        palette.setColor(QPalette::Disabled, c.role, QColor::fromRgba(c.disabled));
    }
    return palette;
}

void useLayoutPalette()
{
    // Every role is set, so nothing of the desktop's palette shows through;
    // setting the application's palette also drops the desktop theme's
    // palettes for single widget classes.
    QApplication::setPalette(layoutPalette());
    // Tooltips have a palette of their own, which setting the application's does not replace.
    QToolTip::setPalette(layoutPalette());
}

}  // namespace navoki
