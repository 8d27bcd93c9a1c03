#include "shell/x11_session.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace velto::ui {

void useX11Platform() { ::setenv("QT_QPA_PLATFORM", "xcb", 1); }

std::optional<std::string> x11SessionProblem() {
    const std::string advice = " Run this from a terminal on your desktop.";
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "Velto needs an X11 desktop session: DISPLAY is not set." + advice;
    Display* connection = XOpenDisplay(display);
    if (!connection)
        return "Velto needs an X11 desktop session: the display " + std::string(display) + " cannot be opened." +
               advice;
    XCloseDisplay(connection);
    return std::nullopt;
}

}  // namespace velto::ui
