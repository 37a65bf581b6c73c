#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace navoki {

// Whether a dropped local file is one to take: its file name as shown, and
// its path as the file system's bytes, whatever their encoding.
using DropAccepts = std::function<bool(const QString& fileName, const std::string& path)>;
// What to do with the path of the file taken.
using DropTake = std::function<void(const std::string& path)>;

// Lets `window`, and every widget of it that takes drops of its own, take the
// drops of files dragged from a file manager: the first local file of a drop
// that `accepts` is handed to `take` once the drop is over, so that a message
// `take` shows does not keep the file manager's drag waiting. Drops without
// such a file are left to the widgets as before, and to the other takers
// installed on them.
void acceptFileDrops(QWidget& window, DropAccepts accepts, DropTake take);

}  // namespace navoki
