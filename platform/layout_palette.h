#pragma once

#include <QPalette>

namespace navoki {

// The light colours the layouts were drawn for: a light grey window and
// button face, white fields, black text. The forms pin their text colours
// (black, maroon, blue, red) and take every background from the palette, so
// a dark desktop palette would leave dark text on dark ground. These are Qt's
// own light colours, the ones the windows show on a desktop without a theme.
QPalette layoutPalette();

// Gives the application, and so both windows and every message box and
// dialog they open, and the hint tooltips, the layout palette in place of
// the desktop's. Call once the application object exists.
void useLayoutPalette();

}  // namespace navoki
