#include "tray/tray_icon.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

namespace velto::ui {

namespace MenuBarGlyph = design::MenuBarGlyph;

bool togglesPanel(QSystemTrayIcon::ActivationReason reason) {
    return reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context;
}

QIcon trayGlyphIcon(const MenuBarGlyph::Frame& frame, const QColor& colour) {
    QIcon icon;
    for (int pixels : trayGlyphPixels) icon.addPixmap(QPixmap::fromImage(MenuBarGlyph::image(frame, pixels, colour)));
    return icon;
}

SystemTrayIcon::SystemTrayIcon() {
    icon_.setIcon(trayGlyphIcon(frame_, glyphColour()));
    QObject::connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!togglesPanel(reason)) return;
        // Trays without geometry (StatusNotifierItem) leave the pointer as
        // the only hint of where the icon is; take it now, in the click.
        clickPosition_ = QCursor::pos();
        clicked_ = true;
        if (onToggle) onToggle();
    });
    qApp->installEventFilter(this);
    icon_.show();
}

SystemTrayIcon::~SystemTrayIcon() {
    if (qApp) qApp->removeEventFilter(this);
}

QColor SystemTrayIcon::glyphColour() { return QGuiApplication::palette().color(QPalette::WindowText); }

void SystemTrayIcon::showFrame(const MenuBarGlyph::Frame& frame) {
    frame_ = frame;
    icon_.setIcon(trayGlyphIcon(frame, glyphColour()));
}

QRect SystemTrayIcon::anchor() const {
    const QRect geometry = icon_.geometry();
    if (geometry.isValid() && !geometry.isEmpty()) return geometry;
    if (!clicked_) return {};
    return QRect(clickPosition_ - QPoint(1, 1), QSize(2, 2));
}

bool SystemTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) showFrame(frame_);
    return QObject::eventFilter(watched, event);
}

}  // namespace velto::ui
