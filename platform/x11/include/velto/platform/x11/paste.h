// Synthetic paste keystrokes (Ctrl+V; Ctrl+Shift+V or Shift+Insert for
// terminals) through XTest, and the checks around it.
#pragma once

#include <vector>

namespace velto::platform::x11 {

// The XTest extension is present, so key events can be posted.
bool postAccess();

// Another client holds an active keyboard grab, as password prompts do; any
// open menu holding a grab also counts as secure. The probe moves no focus.
bool secureInputActive();

enum class PasteKey { ctrlV, ctrlShiftV, shiftInsert };

// Releases every modifier that is physically down, then presses and releases
// the keystroke: Control_L (and Shift_L) with V, the layout's v, else
// `fallbackV`, the physical V key's code; or Shift_L with Insert. False when
// nothing could be posted.
bool postPaste(PasteKey key, unsigned fallbackV);

// The top-level window that holds the keyboard focus (the client window a
// window manager framed, else the root's child); 0 when none does.
unsigned long focusedWindow();

// The mapped windows transient for `window` (its dialogs, such as a
// terminal's question before a paste); empty for 0 or a window gone.
std::vector<unsigned long> transientWindows(unsigned long window);

// Whether the owner of the clipboard (or of PRIMARY) is a window of the same
// client as `window`.
bool selectionOwnedByClientOf(unsigned long window, bool primary);

}  // namespace velto::platform::x11
