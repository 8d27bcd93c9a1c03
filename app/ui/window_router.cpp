#include "window_router.h"

namespace velto::ui {

QWidget* WindowRouter::open(Slot& slot) {
    if (!slot.window) {
        if (!slot.factory) return nullptr;
        slot.window.reset(slot.factory());
        if (!slot.window) return nullptr;
        slot.window->setAttribute(Qt::WA_DeleteOnClose, false);
        slot.window->setAttribute(Qt::WA_QuitOnClose, false);
    }
    slot.window->show();
    slot.window->raise();
    slot.window->activateWindow();
    return slot.window.get();
}

}  // namespace velto::ui
