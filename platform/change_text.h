#pragma once

#include "store/book_history.h"

#include <QString>

namespace navoki {

// A change of a book as the user reads it: its kind, and the title of the
// line it concerned in 「」: "削除「Ｂ行 かきく」", "ソート". An undo or a
// redo names the change it took back or made again: "元に戻す（削除「Ｂ行」）".
QString changeText(const Change& change);

// The change an undo or a redo of a version would take back or make again:
// the change itself, or the one an undo or a redo was made of.
Change changeMade(const Change& change);

}  // namespace navoki
