#pragma once

// Small helpers for tests that work on real files.

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

inline QByteArray readAll(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

inline void writeAll(const std::string& path, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", path.c_str());
}

// A book's bytes: each line followed by CR LF.
inline QByteArray bookBytes(const QByteArrayList& lines)
{
    QByteArray out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

inline QByteArray bookBytes(const std::vector<std::string>& lines)
{
    QByteArray out;
    for (const auto& l : lines)
        out += QByteArray::fromStdString(l) + "\r\n";
    return out;
}

// "line 1" to "line n", each with CR LF.
inline QByteArray numberedLines(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += "line " + QByteArray::number(i) + "\r\n";
    return out;
}

// Every name in `folder`, hidden ones too, sorted.
inline QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline std::string pathIn(const QTemporaryDir& dir, const char* name)
{
    return (dir.path() + QLatin1Char('/') + QString::fromUtf8(name)).toStdString();
}

// Runs `fn` with the effective user of "nobody", so that file permissions
// apply although the tests run as root. Returns false when that is not
// possible (not root).
template <typename Fn>
bool asUnprivilegedUser(Fn&& fn)
{
    if (::geteuid() != 0)
        return false;
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
        return false;
    struct Restore {
        ~Restore()
        {
            if (::seteuid(0) != 0 || ::setegid(0) != 0)
                qFatal("cannot regain root");
        }
    } restore;
    fn();
    return true;
}

}  // namespace testing_support
