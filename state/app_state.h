#pragma once

#include "state/book_session.h"

#include <string>

namespace navoki {

// The editor's modes and picks, and the registration's working values. They
// outlive any one editor window.
struct EditorState {
    bool DeleteMode = false;
    bool MoveMode = false;
    bool MoveWaitSource = false;
    bool MoveWaitTarget = false;
    int MoveSourceRow = 0;  // the row picked to move, and the row it goes in front of
    int MoveTargetRow = 0;

    std::string PastedUrl;
    std::string TitleText;
    std::string NewEntryLine;
};

// Everything both windows share for the whole run; Navoki.cpp makes one and
// hands it to the windows, a test makes a fresh one. The open book and every
// flow that changes it belong to the session.
struct AppState {
    BookSession session;
    std::string ChosenUrl;  // the URL part of the last confirmed row
    EditorState editor;
};

}  // namespace navoki
