#include "shell/window_router.h"

namespace velto::ui {

QWidget* WindowRouter::open(Window window) {
    Slot& s = slot(window);
    if (!s.window) {
        if (!s.factory) return nullptr;
        s.window.reset(s.factory());
        if (!s.window) return nullptr;
        s.window->setAttribute(Qt::WA_DeleteOnClose, false);
        s.window->setAttribute(Qt::WA_QuitOnClose, false);
    }
    // show() and raise() leave a minimised window iconic.
    s.window->setWindowState((s.window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    s.window->show();
    s.window->raise();
    s.window->activateWindow();
    return s.window.get();
}

}  // namespace velto::ui
