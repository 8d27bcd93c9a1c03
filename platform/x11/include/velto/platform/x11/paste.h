// Synthetic Ctrl+V (Ctrl+Shift+V for terminals) through XTest, and the checks around it.
#pragma once

namespace velto::platform::x11 {

// The XTest extension is present, so key events can be posted.
bool postAccess();

// Another client holds an active keyboard grab, as password prompts do. The
// probe (a momentary grab of our own) makes the focused window see a brief
// focus change, and any open menu holding a grab also counts as secure.
bool secureInputActive();

// Releases every modifier that is physically down, then presses and releases
// Control_L (with Shift_L for a terminal) and V (the layout's v, else
// `fallbackV`, the physical V key's code). False when nothing could be posted.
bool postPaste(unsigned fallbackV, bool withShift = false);

}  // namespace velto::platform::x11
