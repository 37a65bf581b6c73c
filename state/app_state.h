#pragma once

#include "store/book_file.h"
#include "store/record_sort.h"

#include <string>

namespace navoki {

// The editor's modes and picks, and the registration's working values. They
// outlive any one editor window.
struct EditorState {
    bool DeleteMode = false;
    bool MoveMode = false;
    bool MoveWaitSource = false;
    bool MoveWaitTarget = false;
    int MoveSourceRow = 0;
    int MoveTargetRow = 0;

    std::string PastedUrl;
    std::string TitleText;
    std::string NewEntryLine;
};

// Everything both windows share for the whole run; Navoki.cpp makes one and
// hands it to the windows, a test makes a fresh one.
struct AppState {
    BookState book;
    std::string ChosenUrl;  // the URL part of the last confirmed row
    EditorState editor;
    RecordSortEngine sort;
    std::string SortWorkPath;
};

}  // namespace navoki
