// Synthetic paste keystrokes (Ctrl+V; Ctrl+Shift+V or Shift+Insert for
// terminals) through XTest, and the checks around it.
#pragma once

namespace velto::platform::x11 {

// The XTest extension is present, so key events can be posted.
bool postAccess();

// Another client holds an active keyboard grab, as password prompts do. The
// probe (a momentary grab of our own) makes the focused window see a brief
// focus change, and any open menu holding a grab also counts as secure.
bool secureInputActive();

enum class PasteKey { ctrlV, ctrlShiftV, shiftInsert };

// Releases every modifier that is physically down, then presses and releases
// the keystroke: Control_L (and Shift_L) with V, the layout's v, else
// `fallbackV`, the physical V key's code; or Shift_L with Insert. False when
// nothing could be posted.
bool postPaste(PasteKey key, unsigned fallbackV);

}  // namespace velto::platform::x11
