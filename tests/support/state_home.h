#pragma once

// Where the program keeps its state (the books' histories, the recovery
// copies), pointed at a folder of a test's own.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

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

}  // namespace testing_support
