// A tray icon that records what the controller shows.
#pragma once

#include "tray/tray_icon.h"

#include <vector>

namespace velto::ui::test {

class FakeTray final : public TrayIcon {
public:
    void showFrame(const design::MenuBarGlyph::Frame& frame) override { frames.push_back(frame); }
    void setHighlighted(bool on) override { highlighted = on; }
    QRect anchor() const override { return anchorRect; }
    void click() { onToggle(); }

    std::vector<design::MenuBarGlyph::Frame> frames;
    bool highlighted = false;
    QRect anchorRect{1200, 0, 24, 24};
};

}  // namespace velto::ui::test
