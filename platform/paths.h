#pragma once

#include <QString>

#include <string>

namespace navoki {

// Paths are kept as the file system's bytes; these convert them for Qt's
// dialogs and for display, through the locale's file-name encoding.
std::string pathBytes(const QString& path);
QString pathText(const std::string& path);

}  // namespace navoki
