// Whether the X11 session Velto needs is there, asked before Qt starts: Qt
// without its display aborts with a message about reinstalling.
#pragma once

#include <optional>
#include <string>

namespace velto::ui {

// Velto works on X11 only (its hotkey and its paste): Qt is told to use xcb,
// whatever QT_QPA_PLATFORM says (some Wayland sessions set it to wayland).
void useX11Platform();

// The sentence for the user when Qt would look for an X server it cannot
// reach (DISPLAY unset, or its display does not open); nothing when it opens.
std::optional<std::string> x11SessionProblem();

}  // namespace velto::ui
