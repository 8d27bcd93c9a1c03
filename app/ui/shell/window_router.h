// Opens the settings and history windows: each is made once, hidden on
// close and brought forward again (restored when minimised, raised and
// activated); closing one never ends the process.
#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace velto::ui {

enum class Window { settings, history };

class WindowRouter {
public:
    using Factory = std::function<QWidget*()>;

    // A window that has no factory yet opens nothing.
    void setFactory(Window window, Factory factory) { slot(window).factory = std::move(factory); }
    QWidget* open(Window window);

private:
    struct Slot {
        Factory factory;
        std::unique_ptr<QWidget> window;
    };
    Slot& slot(Window window) { return slots_[std::size_t(window)]; }

    std::array<Slot, 2> slots_;
};

}  // namespace velto::ui
