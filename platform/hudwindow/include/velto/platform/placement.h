// What a placed window follows after it is shown: the screen it is on (its
// size, its available area, the screen going away) and the frame the window
// manager draws around it. Main thread only.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include <functional>
#include <optional>

class QWindow;

namespace velto::platform {

// Calls `changed` when the screen that `screen()` names changes its geometry
// or available area, or when a screen is added or removed (the one named may
// be gone, or another now holds the window). Calls come after the event that
// caused them, at most one per turn of the event loop. Lives as long as
// `owner`.
class ScreenFollower final : public QObject {
public:
    ScreenFollower(QObject* owner, std::function<QScreen*()> screen, std::function<void()> changed);
    // Asks `screen()` again: after the window was placed on another one.
    void follow();

private:
    void post();

    std::function<QScreen*()> screen_;
    std::function<void()> changed_;
    QPointer<QScreen> watched_;
    QMetaObject::Connection geometry_, available_;
    bool posted_ = false;
};

// The frame the window manager draws around `window` as it announced it
// (_NET_FRAME_EXTENTS on X11), in device pixels; none before it did, without
// a window manager, or off X11. Read from the server: Qt knows the frame only
// if a window manager ran when the application started.
std::optional<QMargins> frameExtents(QWindow* window);

// Calls `changed` each time the window manager announces that frame anew.
// Off X11 never. Lives as long as `window`.
void followFrameExtents(QWindow* window, std::function<void()> changed);

}  // namespace velto::platform
