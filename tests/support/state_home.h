#pragma once

// Where the program keeps its state (the books' histories, the recovery
// copies), pointed at a folder of a test's own.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace testing_support {

// Points XDG_STATE_HOME at `path` for the object's life.
class StateHomeAt {
public:
    explicit StateHomeAt(const QString& path) : previous_(qgetenv("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", path.toLocal8Bit());
    }
    ~StateHomeAt() { qputenv("XDG_STATE_HOME", previous_); }
    StateHomeAt(const StateHomeAt&) = delete;
    StateHomeAt& operator=(const StateHomeAt&) = delete;

private:
    QByteArray previous_;
};

// Points XDG_STATE_HOME at a temporary folder of this test process, so that
// nothing lands in the real home.
class OwnStateHome {
public:
    OwnStateHome()
    {
        if (!dir_.isValid())
            qFatal("no temporary folder for XDG_STATE_HOME");
        at_.emplace(dir_.path());
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    std::optional<StateHomeAt> at_;
};

}  // namespace testing_support
