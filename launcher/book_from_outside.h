#pragma once

#include <string>

namespace navoki {

class Desktop;
class TForm1;

// Opens a book named outside the open dialog (on the command line, or
// dropped on the launcher) as if it had been chosen in the dialog, through
// the guard: a failure shows the error display, as it would after the
// dialog. The path is the file system's bytes, whatever their encoding; a
// relative one is taken from the current folder. Only a regular file is
// read; a folder, FIFO or device is refused with the access-denied error
// instead of being opened (a FIFO would wait for a writer forever).
void openBookFromOutside(TForm1& form, Desktop& desktop, const std::string& path);

// Lets the launcher take a book (*.txt) dragged from a file manager and
// dropped anywhere on it, its text fields included; other drops are left to
// the fields as before. The first .txt file of a drop is opened.
void acceptBookDrops(TForm1& form, Desktop& desktop);

}  // namespace navoki
