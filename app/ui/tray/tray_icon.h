// The tray icon behind the status item: a small seam over QSystemTrayIcon so
// the controller can be driven by a fake in tests.
#pragma once

#include "velto/design/menu_bar_glyph.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace velto::ui {

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    // Shows one glyph frame; the icon is recoloured on its own when the
    // palette changes.
    virtual void showFrame(const design::MenuBarGlyph::Frame& frame) = 0;
    // The pressed look while the panel is open (trays may not show it).
    virtual void setHighlighted(bool on) = 0;
    // Where the panel hangs from: the icon's geometry when the tray gives it,
    // else a small rectangle at the pointer of the last click; empty before
    // any click on a tray that gives no geometry.
    virtual QRect anchor() const = 0;
    // Called on a left or right click.
    std::function<void()> onToggle;
};

// Left click (Trigger) and right click (Context) toggle; double and middle
// clicks do nothing.
bool togglesPanel(QSystemTrayIcon::ActivationReason reason);

// The tray image: the glyph in the palette's window-text colour at the two
// sizes trays ask for (22 px, and 44 px for scaled screens).
QIcon trayGlyphIcon(const design::MenuBarGlyph::Frame& frame, const QColor& colour);
inline constexpr int trayGlyphPixels[2] = {22, 44};

class SystemTrayIcon final : public QObject, public TrayIcon {
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;

    void showFrame(const design::MenuBarGlyph::Frame& frame) override;
    void setHighlighted(bool) override {}
    QRect anchor() const override;

    QSystemTrayIcon& icon() { return icon_; }
    // The colour the glyph is drawn in now.
    static QColor glyphColour();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon icon_;
    design::MenuBarGlyph::Frame frame_;
    QPoint clickPosition_;
    bool clicked_ = false;
};

}  // namespace velto::ui
