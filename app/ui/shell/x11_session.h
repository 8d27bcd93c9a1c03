// Whether the X11 session Velto needs is there, asked before Qt starts: Qt
// without its display aborts with a message about reinstalling.
#pragma once

#include <optional>
#include <string>

namespace velto::ui {

// The sentence for the user when Qt would look for an X server it cannot
// reach (DISPLAY unset, or its display does not open); nothing when it opens
// or when another Qt platform was asked for (QT_QPA_PLATFORM, as tests do).
std::optional<std::string> x11SessionProblem();

}  // namespace velto::ui
