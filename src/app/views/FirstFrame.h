#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace app {

// Runs `work` once `window` has first been put on screen and painted: on the turn of the event
// loop after its first expose (at once, queued, when it is on screen already). Work that the
// first window does not need waits here, so it never holds the window back. Nothing runs if the
// window goes first.
void afterFirstFrame(QWidget* window, std::function<void()> work);

} // namespace app
