#pragma once

// A small file system that fills up: a tmpfs mounted over a temporary folder
// for as long as the object lives. Mounting needs root; tests skip without.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support {

class SmallDisk {
public:
    explicit SmallDisk(const char* size = "64k")
    {
        const QByteArray options = QByteArray("size=") + size;
        mounted_ = ::mount("tmpfs", at().constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(at().constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }
    std::string file(const char* name) const { return (dir_.path() + QLatin1Char('/') + name).toStdString(); }

private:
    QByteArray at() const { return dir_.path().toLocal8Bit(); }

    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Fills the file system of `folder` to its last block, with a file named
// "filler" there.
inline bool fillDisk(const QString& folder)
{
    const QByteArray path = (folder + "/filler").toLocal8Bit();
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), std::size_t(block.size())) == block.size()) {}
    ::close(fd);
    return true;
}

}  // namespace testing_support
