#pragma once

#include <QIcon>

class QWidget;

namespace navoki {

// Registers the pictures of forms/navoki.qrc; they live in a static library,
// so nothing loads them before this runs. Call before any setupUi.
void initFormResources();

// Maps the layout's font faces to installed ones: "ＭＳ Ｐゴシック" to a
// proportional Japanese Gothic face, "Terminal" to a fixed-pitch one whose
// double-byte characters are two cells wide.
void installFontSubstitutions();

// The .ui files hold point sizes; the layout means pixel heights at 96 dpi.
// Turns every font set in the form into that pixel height, whatever the
// screen's dpi. Call once, right after setupUi.
void applyLayoutFonts(QWidget* form);

// The 32 x 32 program icon.
QIcon programIcon();

}  // namespace navoki
