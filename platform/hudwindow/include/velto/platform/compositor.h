// Whether windows with an alpha channel are blended with what lies below.
#pragma once

#include <optional>

namespace velto::platform {

// On X11: whether a compositing manager owns the screen's _NET_WM_CM_S<n>
// selection (without one, transparent pixels show black). None when the
// application does not run on X11; call on the GUI thread.
std::optional<bool> x11CompositorRunning();

}  // namespace velto::platform
