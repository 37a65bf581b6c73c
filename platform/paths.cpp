/*
 * Wraps QFile's encodeName and decodeName, so both directions use the same file-name encoding.
 */
#include "platform/paths.h"

#include <QFile>

namespace navoki {

std::string pathBytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

}  // namespace navoki
