#pragma once

#include <QIcon>
#include <QPixmap>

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

// A picture of the forms (a PNG file of forms/navoki.qrc, named by its
// resource path), decoded by libpng straight from the program's resources.
// Qt's image reader lists every image-format plugin installed on the machine
// before it reads its first picture, which cost a few milliseconds of every
// start; these pictures are plain PNG files and need none of them. The .ui
// files name this function for their pictures. A null pixmap if `resourcePath`
// is not a PNG file of the resources.
QPixmap formPicture(const char* resourcePath);

// The 32 x 32 program icon.
QIcon programIcon();

}  // namespace navoki
