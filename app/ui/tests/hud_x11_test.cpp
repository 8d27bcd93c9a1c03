// The real window on a real X server (run under xvfb-run): it must not take
// focus, must let clicks through, must sit where the card belongs and must
// not show a black margin without a compositor.
#include "hud/hud_controller.h"
#include "testing/ui_test_kit.h"
#include "hud/hud_window.h"

#include "velto/design/palette.h"

#include <QMouseEvent>
#include <QtGui/qguiapplication_platform.h>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "shape_probe.h"  // last: it brings Xlib

namespace velto {
namespace {

QString xdotool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(10000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ClickTarget : public QWidget {
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses.append(event->globalPosition().toPoint()); }
};

const QColor belowColour(0x33, 0x66, 0xCC);

class HUDWindowX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        screen = QGuiApplication::primaryScreen()->availableGeometry();
        QPalette palette = below.palette();
        palette.setColor(QPalette::Window, belowColour);
        below.setPalette(palette);
        below.setAutoFillBackground(true);
        below.setWindowFlag(Qt::FramelessWindowHint);
        below.setGeometry(screen);
        below.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(below.winId())});
        ASSERT_EQ(focused(), below.winId());
    }

    WId focused() { return xdotool({QStringLiteral("getwindowfocus")}).toULongLong(); }

    // Handles what has arrived, then waits for the server's reply to a request
    // sent after everything this process asked of it (showing, focusing,
    // painting): the server has carried all of that out by then.
    static void roundTrip() {
        QCoreApplication::processEvents();
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    // X, Y, WIDTH and HEIGHT of a window as the server has it.
    QRect serverGeometry(WId id) {
        QRect r;
        const QString shell =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(id)});
        for (const QString& line : shell.split(QLatin1Char('\n'))) {
            const auto kv = line.split(QLatin1Char('='));
            if (kv.size() != 2) continue;
            const int v = kv[1].toInt();
            if (kv[0] == QLatin1String("X")) r.moveLeft(v);
            if (kv[0] == QLatin1String("Y")) r.moveTop(v);
            if (kv[0] == QLatin1String("WIDTH")) r.setWidth(v);
            if (kv[0] == QLatin1String("HEIGHT")) r.setHeight(v);
        }
        return r;
    }

    QColor screenPixel(QPoint at) {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    QApplication& app = ui::testing::app();
    QRect screen;
    ClickTarget below;
    HUDModel model;
    HUDController controller{model, engine::Scheduler::main(), HUDWindow::factory(engine::Scheduler::main())};
};

TEST_F(HUDWindowX11Test, ShowsWithoutFocusAndLetsClicksThrough) {
    controller.update(velto_core::SessionState::recording());
    auto* window = static_cast<HUDWindow*>(controller.panel());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->view()));
    roundTrip();
    EXPECT_EQ(focused(), below.winId()) << "the app in front keeps the focus";

    const QRect placed = serverGeometry(window->view()->winId());
    const QPoint centre = placed.center();
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
             QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return !below.presses.isEmpty(); }, 3000));
    ASSERT_EQ(below.presses.size(), 1);
    EXPECT_EQ(below.presses.first(), centre);
    EXPECT_EQ(focused(), below.winId());
}

TEST_F(HUDWindowX11Test, SitsCentredAboveTheBottomWithoutABlackMargin) {
    controller.showMessage(QStringLiteral("Copied — press Ctrl+V to insert."));
    auto* window = static_cast<HUDWindow*>(controller.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->view()));
    roundTrip();

    const QRect placed = serverGeometry(window->view()->winId());
    const QSize card = window->view()->sizeHint();
    EXPECT_EQ(placed.size(), card);
    EXPECT_EQ(placed.x(), screen.x() + (screen.width() - card.width()) / 2);
    EXPECT_EQ(placed.y() + placed.height(), screen.y() + screen.height() - 18);

    // Xvfb runs no compositor: the margin shows what lies below, the card
    // its own background.
    EXPECT_FALSE(window->translucent());
    const QRect cardOnScreen = window->view()->cardRect().translated(placed.topLeft());
    EXPECT_EQ(screenPixel(placed.topLeft() + QPoint(4, 4)), belowColour);
    EXPECT_EQ(screenPixel(cardOnScreen.topLeft() + QPoint(1, 1)), belowColour) << "outside the rounded corner";
    EXPECT_EQ(screenPixel(QPoint(cardOnScreen.left() + 8, cardOnScreen.center().y())),
              design::Palette::background.resolve(window->view()));
}

// Without a compositor the window is cut to the card; its rounded corners
// follow the device pixels, one pixel a stair at 2× as at 1× (the case runs
// at both scales), not the logical pixels scaled up.
TEST_F(HUDWindowX11Test, ItsCornersAreCutAtDevicePixels) {
    controller.showMessage(QStringLiteral("Copied — press Ctrl+V to insert."));
    auto* window = static_cast<HUDWindow*>(controller.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->view()));
    roundTrip();
    ASSERT_FALSE(window->translucent()) << "Xvfb runs no compositor";

    const qreal ratio = window->view()->devicePixelRatioF();
    const QRect logical = window->view()->cardRect();
    const QRect card((QPointF(logical.topLeft()) * ratio).toPoint(), (QSizeF(logical.size()) * ratio).toSize());
    const QRegion shape = ui::testing::serverShape(window->view()->winId());
    ASSERT_FALSE(shape.isEmpty());
    const QRect bounds = shape.boundingRect();
    SCOPED_TRACE(QStringLiteral("shape %1,%2 %3x%4, card %5,%6 %7x%8 at %9x")
                     .arg(bounds.x())
                     .arg(bounds.y())
                     .arg(bounds.width())
                     .arg(bounds.height())
                     .arg(card.x())
                     .arg(card.y())
                     .arg(card.width())
                     .arg(card.height())
                     .arg(ratio)
                     .toStdString());
    EXPECT_LE(std::abs(bounds.left() - card.left()) + std::abs(bounds.top() - card.top()), 2);
    EXPECT_LE(std::abs(bounds.width() - card.width()) + std::abs(bounds.height() - card.height()), 2);
    EXPECT_TRUE(shape.contains(card.center()));
    EXPECT_FALSE(shape.contains(bounds.topLeft())) << "the corner is cut";

    // Down the top-left corner the edge moves in row by row, between an
    // even row and the odd one below it too.
    const int corner = int(HUDView::cornerRadius * ratio);
    const std::vector<int> lefts = ui::testing::cornerEdge(shape, corner);
    EXPECT_TRUE(std::is_sorted(lefts.rbegin(), lefts.rend())) << "the edge only moves out down the corner";
    EXPECT_GT(lefts.front(), lefts.back());
    EXPECT_GE(ui::testing::oddRowSteps(lefts), corner / 8) << "stairs of two device pixels";
}

}  // namespace
}  // namespace velto
