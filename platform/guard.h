#pragma once

#include <QObject>
#include <QWidget>

#include <functional>

namespace navoki {

class Desktop;

// Runs one event handler to completion. An error it raises (a file error, a
// list error, any std::exception) ends it and is shown by the default error
// display; nothing crosses Qt's event loop.
void runGuarded(Desktop& desktop, QWidget* window, const std::function<void()>& handler);

// Connects `signal` of `sender` to `handler`, run through runGuarded.
template <typename Sender, typename Signal, typename Handler>
void connectGuarded(Sender* sender, Signal signal, QWidget* window, Desktop& desktop, Handler handler)
{
    QObject::connect(sender, signal, window, [window, &desktop, handler] { runGuarded(desktop, window, handler); });
}

}  // namespace navoki
