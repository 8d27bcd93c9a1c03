// The status item in a real XEmbed tray (trayer) on a private Xvfb, clicked
// with xdotool. Xvfb runs no compositor.
#include "testing/ui_test_kit.h"
#include "tray/panel_card.h"
#include "tray/stats_panel_view.h"
#include "tray/status_item_controller.h"
#include "velto/design/palette.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace velto::ui {
namespace {

template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle(int ms) {
    waitFor([] { return false; }, ms);
}

int runCommand(const std::vector<std::string>& argv) { return velto::test::run(argv); }

void clickAt(QPoint p) {
    runCommand({"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
}

class TrayX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new velto::test::Xvfb;
        if (!xvfb->error().empty()) return;
        // No StatusNotifierItem host: Qt takes the XEmbed tray.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // The screenshots are compared: no desktop's theme or style.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"})
            ::unsetenv(name);
        app = &ui::testing::app();
        trayer = new QProcess;
        trayer->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                                 "--SetDockType", "true", "--transparent", "false", "--tint", "0xdddddd"});
        trayReady = trayer->waitForStarted(5000) && waitFor(&QSystemTrayIcon::isSystemTrayAvailable, 10000);
    }
    static void TearDownTestSuite() {
        if (trayer) {
            trayer->kill();
            trayer->waitForFinished(2000);
        }
        delete trayer;
        delete xvfb;  // the application is left to the process exit: its display is gone
    }
    void SetUp() override {
        ASSERT_EQ(xvfb->error(), "");
        ASSERT_TRUE(trayReady) << "trayer did not provide a tray";
        makeController([](const StatusItemModel::PanelViewContext&) {
            auto* view = new QWidget;
            view->setFixedSize(388, 300);
            view->setAutoFillBackground(true);
            QPalette p = view->palette();
            p.setColor(QPalette::Window, QColor(250, 248, 240));
            view->setPalette(p);
            return view;
        });
    }
    void makeController(std::function<QWidget*(const StatusItemModel::PanelViewContext&)> makeView) {
        controller.reset();
        auto icon = std::make_unique<SystemTrayIcon>();
        tray = icon.get();
        StatusItemModel model;
        model.level = [] { return 0.5f; };
        model.makePanelView = std::move(makeView);
        controller =
            std::make_unique<StatusItemController>(std::move(model), std::move(icon), engine::Scheduler::main());
        ASSERT_TRUE(waitFor([this] { return tray->icon().geometry().width() > 0; })) << "icon never embedded";
        settle(300);
    }
    void TearDown() override { controller.reset(); }

    bool panelVisible() const { return controller->panel() && controller->panel()->isVisible(); }
    QPoint iconCentre() const { return tray->icon().geometry().center(); }

    static inline velto::test::Xvfb* xvfb = nullptr;
    static inline QApplication* app = nullptr;  // the UI test kit's, with its fonts
    static inline QProcess* trayer = nullptr;
    static inline bool trayReady = false;
    SystemTrayIcon* tray = nullptr;
    std::unique_ptr<StatusItemController> controller;
};

TEST_F(TrayX11Test, IconSitsInTheTrayWithItsGlyph) {
    const QRect g = tray->icon().geometry();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_TRUE(screen.save(QDir::current().filePath("tray_xembed_screen.png")));
    EXPECT_LT(g.top(), 24);  // in the top panel
    QSet<QRgb> colours;
    for (int y = g.top(); y <= g.bottom(); ++y)
        for (int x = g.left(); x <= g.right(); ++x) colours.insert(screen.pixel(x, y));
    EXPECT_GE(colours.size(), 2) << "the icon area is blank";
}

TEST_F(TrayX11Test, ClickOpensAtTheIconEscapeClosesAndAClickWhileOpenOnlyCloses) {
    clickAt(iconCentre());
    ASSERT_TRUE(waitFor([this] { return panelVisible(); }));
    settle(200);
    KeyablePanel* panel = controller->panel();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(panel->pos(), panelPosition(tray->icon().geometry(), panel->size(), available));
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    shot.save(QDir::current().filePath("tray_xembed_panel.png"));

    runCommand({"xdotool", "key", "Escape"});
    ASSERT_TRUE(waitFor([this] { return !panelVisible(); }));
    EXPECT_EQ(controller->showCount(), 1);

    settle(400);
    clickAt(iconCentre());
    ASSERT_TRUE(waitFor([this] { return panelVisible(); }));
    settle(200);
    clickAt(iconCentre());
    ASSERT_TRUE(waitFor([this] { return !panelVisible(); }));
    settle(600);
    EXPECT_FALSE(panelVisible());
    EXPECT_EQ(controller->showCount(), 2);
}

TEST_F(TrayX11Test, ClickElsewhereClosesThePanel) {
    clickAt(iconCentre());
    ASSERT_TRUE(waitFor([this] { return panelVisible(); }));
    settle(200);
    clickAt({100, 700});
    ASSERT_TRUE(waitFor([this] { return !panelVisible(); }));
    settle(400);
    EXPECT_FALSE(panelVisible());
}

class NoDefaults final : public DefaultsDomain {
public:
    std::optional<QByteArray> readDocument(const QString&) const override { return std::nullopt; }
    bool contains(const QString&) const override { return false; }
    void writeDocument(const QString&, const QByteArray&) override {}
    void quarantine(const QString&) override {}
};

class FixedStatus final : public StatusSource {
public:
    QString status() const override { return QStringLiteral("Ready — Right Super to dictate."); }
};

TEST_F(TrayX11Test, WithoutACompositorThePanelIsCutToTheCard) {
    NoDefaults defaults;
    StatsStore stats(engine::Scheduler::main(), defaults);
    SettingsStore settings(defaults, 16ull << 30);
    FixedStatus status;
    QPointer<StatsPanelView> view;
    makeController([&](const StatusItemModel::PanelViewContext& context) {
        view = new StatsPanelView(stats, settings, status);
        view->setShadowVisible(context.translucent);
        return view.data();
    });
    // What lies below the panel, from just under the tray down.
    const QRect icon = tray->icon().geometry();
    const QColor belowColour(0x33, 0x66, 0xCC);
    QWidget below(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    QPalette palette = below.palette();
    palette.setColor(QPalette::Window, belowColour);
    below.setPalette(palette);
    below.setAutoFillBackground(true);
    below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(0, icon.bottom() + 1, 0, 0));
    below.show();
    ASSERT_TRUE(waitFor([&] { return below.windowHandle() && below.windowHandle()->isExposed(); }));
    below.repaint();
    settle(200);

    clickAt(icon.center());
    ASSERT_TRUE(waitFor([this] { return panelVisible(); }));
    settle(300);
    KeyablePanel* panel = controller->panel();
    ASSERT_NE(view, nullptr);
    // Drawn now: the X server shows it before it answers the grabs below.
    panel->repaint();
    EXPECT_FALSE(panel->translucent());
    EXPECT_FALSE(view->shadowVisible());
    EXPECT_FALSE(panel->mask().isEmpty());

    const QRect card = panel_card::rect(panel->rect()).toRect().translated(panel->pos());
    const auto pixel = [](QPoint at) {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    struct Probe {
        const char* where;
        QPoint at;
        QColor expected;
    };
    const QColor cardColour = design::Palette::background.resolve(view);
    const Probe probes[] = {
        {"the margin left of the card", {card.left() - 20, card.center().y()}, belowColour},
        {"the margin under the card", {card.center().x(), card.bottom() + 20}, belowColour},
        {"outside the rounded corner", card.bottomRight() - QPoint(1, 1), belowColour},
        {"inside the card", {card.left() + 8, card.center().y()}, cardColour},
    };
    for (const Probe& p : probes) EXPECT_EQ(pixel(p.at).name(), p.expected.name()) << p.where;
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::current().filePath("tray_panel_no_compositor.png"));

    // The card with a few pixels of what lies around it.
    const QRect shot = card.adjusted(-4, -4, 4, 4);
    ui::testing::expectMatchesReference(QStringLiteral("tray/panel-no-compositor"), [&](ui::testing::Theme theme) {
        view->setPalette(ui::testing::palette(theme));
        panel->repaint();
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, shot.x(), shot.y(), shot.width(), shot.height())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    });
}

}  // namespace
}  // namespace velto::ui
