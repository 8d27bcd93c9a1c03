// The status item in a real XEmbed tray (trayer) on a private Xvfb, clicked
// with xdotool.
#include "tray/status_item_controller.h"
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
        static int argc = 1;
        static char name[] = "tray_x11_tests";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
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
        if (!xvfb->error().empty()) GTEST_SKIP() << xvfb->error();
        ASSERT_TRUE(trayReady) << "trayer did not provide a tray";
        auto icon = std::make_unique<SystemTrayIcon>();
        tray = icon.get();
        StatusItemModel model;
        model.level = [] { return 0.5f; };
        model.makePanelView = [](const StatusItemModel::PanelViewContext&) {
            auto* view = new QWidget;
            view->setFixedSize(388, 300);
            view->setAutoFillBackground(true);
            QPalette p = view->palette();
            p.setColor(QPalette::Window, QColor(250, 248, 240));
            view->setPalette(p);
            return view;
        };
        controller =
            std::make_unique<StatusItemController>(std::move(model), std::move(icon), engine::Scheduler::main());
        ASSERT_TRUE(waitFor([this] { return tray->icon().geometry().width() > 0; })) << "icon never embedded";
        settle(300);
    }
    void TearDown() override { controller.reset(); }

    bool panelVisible() const { return controller->panel() && controller->panel()->isVisible(); }
    QPoint iconCentre() const { return tray->icon().geometry().center(); }

    static inline velto::test::Xvfb* xvfb = nullptr;
    static inline QApplication* app = nullptr;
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

}  // namespace
}  // namespace velto::ui
