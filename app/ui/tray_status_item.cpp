#include "tray_status_item.h"

#include "app_model.h"
#include "stats_panel_view.h"
#include "velto/design/menu_bar_glyph.h"
#include "velto_app.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace velto::ui {

TrayStatusItem::TrayStatusItem(AppModel& model) : model_(model) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    refreshIcon();
    qApp->installEventFilter(this);
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) togglePanel();
    });
    tray_->setToolTip(QStringLiteral("Velto"));
    tray_->show();
}

TrayStatusItem::~TrayStatusItem() = default;

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event) {
    // The glyph is drawn in the palette's text colour: redraw on a theme change.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) refreshIcon();
    return QObject::eventFilter(watched, event);
}

void TrayStatusItem::refreshIcon() {
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    tray_->setIcon(design::MenuBarGlyph::icon(design::MenuBarGlyph::Frame{}, ink));
}

void TrayStatusItem::togglePanel() {
    if (panel_ && panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (!panel_) {
        panel_ = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        panel_->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(panel_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* panel = panel_.get();
        StatsPanelView::Actions actions;
        actions.dismiss = [panel] { panel->hide(); };
        actions.openSettings = [] {
            if (auto* app = VeltoApp::instance()) app->router().openSettings();
        };
        actions.openWindow = [](const QString& id) {
            if (auto* app = VeltoApp::instance()) app->router().openWindow(id);
        };
        actions.quit = [this] { VeltoApp::quit(model_); };
        view_ = new StatsPanelView(model_, std::move(actions), panel);
        layout->addWidget(view_);
    }
    view_->setShowCount(++showCount_);
    panel_->adjustSize();
    // Under the icon, or above it when the tray sits low on the screen.
    QRect anchor = tray_->geometry();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    const QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize size = panel_->size();
    int x = std::clamp(anchor.center().x() - size.width() / 2, area.left(), area.right() - size.width());
    const int m = StatsPanelView::margin;
    int y = anchor.center().y() > area.center().y() ? anchor.top() - 6 - size.height() + m
                                                     : anchor.bottom() + 6 - m;
    panel_->move(x, y);
    panel_->show();
}

}  // namespace velto::ui
