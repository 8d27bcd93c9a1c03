// The onboarding window as its presenter places it on a real X server with
// a real window manager (openbox, started by the test), at the size
// VELTO_SCREEN names ("1366x740", logical pixels; QT_SCALE_FACTOR gives the
// 2× desktops), with every step walked by real pointer clicks (xdotool) on
// Back and the primary button. The frame is the one openbox reports
// (_NET_FRAME_EXTENTS); it must lie inside the screen's available area with
// the footer's buttons shown whole. Then what changes while the window is
// open: a window manager that decorates late, and a screen that shrinks
// from 1920×1080 to 1280×720 (a RandR monitor of that size replacing the
// output's, which Xvfb allows where it has no second mode) under the
// onboarding window, the tray panel and the heads-up display.
#include "fake_tray.h"
#include "hud/hud_window.h"
#include "onboarding_fakes.h"
#include "tray/panel_card.h"
#include "tray/status_item_controller.h"
#include "window_manager.h"

#include <QGuiApplication>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "shape_probe.h"  // last: it brings Xlib

namespace velto::ui {
namespace {

using Step = OnboardingFlow::Step;
using testing::progress;

QString output(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(5000)) return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

using testing::frameExtents;
using testing::waitUntil;

QRect devicePixels(const QRect& logical, qreal ratio) {
    return QRect((QPointF(logical.topLeft()) * ratio).toPoint(), (QSizeF(logical.size()) * ratio).toSize());
}

// Clicks at the middle of `widget` where the X server shows it.
void pointerClick(const QWidget& widget) {
    const qreal ratio = widget.devicePixelRatioF();
    const QPoint at = widget.mapToGlobal(widget.rect().center());
    const int x = int(at.x() * ratio), y = int(at.y() * ratio);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                 QStringLiteral("click"), QStringLiteral("1")}),
              0);
}

struct Placement : testing::OnboardingTest {
    OnboardingPresenter presenter;
    OnboardingView* view = nullptr;
    int finished = 0;
    testing::WindowManager openbox;

    void startOpenbox() { ASSERT_EQ(openbox.start(), "") << "the window manager"; }

    void open() {
        machine.microphone = platform::audio::MicrophoneStatus::authorized;
        machine.listen = machine.post = true;
        models.stt = models.llm = progress(engine::ModelPhase::ready());
        models.allReady = true;
        presenter.show(
            [this] {
                view = new OnboardingView(store, models, system, scheduler, 17'179'869'184ull);
                QObject::connect(view, &OnboardingView::finished, &presenter, &OnboardingPresenter::finish);
                return view;
            },
            [this] { ++finished; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.window()));
        testing::settleLayouts();
    }

    OnboardingWindow& window() { return *presenter.window(); }
    QPushButton* button(const char* name) { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // The window's own rectangle as the X server has it, in device pixels.
    std::optional<QRect> deviceWindow() {
        const QString info =
            output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window().winId())});
        const auto number = [&](const char* label) {
            const auto m = QRegularExpression(QString::fromLatin1(label) + QStringLiteral(":\\s+(-?\\d+)")).match(info);
            return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
        };
        const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
        const auto width = number("Width"), height = number("Height");
        if (!x || !y || !width || !height) return std::nullopt;
        return QRect(*x, *y, *width, *height);
    }

    // The frame as the X server has it, in device pixels: the window's own
    // rectangle and the extents the window manager reported.
    std::optional<QRect> deviceFrame() {
        const auto extents = frameExtents(window());
        const auto inner = deviceWindow();
        if (!extents || !inner) return std::nullopt;
        return inner->marginsAdded(*extents);
    }

    // Qt has read where the window manager put the window (`server`, from
    // deviceWindow): the app's size and its move come back as two
    // ConfigureNotify, the first with the old position, and a busy app may
    // read the server's final place before the second.
    bool qtKnows(const QRect& server) {
        const qreal ratio = window().devicePixelRatioF();
        const QRect known = devicePixels(QRect(window().mapToGlobal(QPoint()), window().size()), ratio);
        const int slack = int(std::ceil(ratio));
        return std::abs(known.x() - server.x()) <= slack && std::abs(known.y() - server.y()) <= slack &&
               std::abs(known.width() - server.width()) <= slack && std::abs(known.height() - server.height()) <= slack;
    }

    // Where the real frame puts the window on `available` (logical): inside
    // it, centred, as tall as the design or the area allows (a pixel of
    // rounding aside at 2×); at the top when even the shortest window is
    // taller than the area.
    void expectPlacedByTheRealFrame(const QRect& available) {
        const std::optional<QRect> frame = deviceFrame();
        ASSERT_TRUE(frame) << "no _NET_FRAME_EXTENTS";
        const qreal ratio = window().devicePixelRatioF();
        const QRect area = devicePixels(available, ratio);
        const int slack = int(std::ceil(ratio));
        SCOPED_TRACE(QStringLiteral("frame %1,%2 %3x%4 in %5,%6 %7x%8")
                         .arg(frame->x())
                         .arg(frame->y())
                         .arg(frame->width())
                         .arg(frame->height())
                         .arg(area.x())
                         .arg(area.y())
                         .arg(area.width())
                         .arg(area.height())
                         .toStdString());
        const int extra = frame->height() - int(window().height() * ratio);
        const int minimum = int(window().layout()->minimumSize().height() * ratio);
        const int tallest = std::min(int(OnboardingView::height * ratio), area.height() - extra);
        EXPECT_NEAR(frame->height() - extra, std::max(minimum, tallest), slack) << "as tall as the frame leaves room";
        EXPECT_NEAR(frame->left() - area.left(), area.right() - frame->right(), slack) << "centred across";
        if (frame->height() <= area.height()) {
            EXPECT_TRUE(area.adjusted(-slack, -slack, slack, slack).contains(*frame));
            EXPECT_NEAR(frame->top() - area.top(), area.bottom() - frame->bottom(), slack) << "centred down";
        } else {
            EXPECT_NEAR(frame->top(), area.top(), slack) << "the title bar on the screen";
        }
    }

    // The title and the footer's buttons inside the area and not cut by anything.
    void expectControlsWhole(const QRect& available) {
        for (const char* name : {"title", "statusLine", "back", "primary"}) {
            auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
            if (!w->isVisible()) continue;
            SCOPED_TRACE(name);
            const QRect global(w->mapToGlobal(QPoint()), w->size());
            EXPECT_TRUE(available.contains(global))
                << global.x() << "," << global.y() << " " << global.width() << "x" << global.height() << " in "
                << available.width() << "x" << available.height() << ", window at " << window().x() << ","
                << window().y() << " " << window().width() << "x" << window().height();
            EXPECT_EQ(w->visibleRegion(), QRegion(w->rect())) << "shown whole";
        }
    }

    void clickAndWait(const char* name, Step expected) {
        SCOPED_TRACE(std::string("click ") + name);
        pointerClick(*button(name));
        EXPECT_TRUE(waitUntil([&] { return view->flow().step() == expected; }))
            << "still on " << OnboardingView::title(view->flow().step()).toStdString();
    }

    // Placed by the real frame, and the X server, Qt and the layouts have
    // followed: a top-level's new size comes back from the server after the
    // request, and only then does the footer move.
    bool placedByTheRealFrame(const QRect& available) {
        const auto extents = frameExtents(window());
        const auto inner = deviceWindow();
        if (!extents || !inner || !qtKnows(*inner)) return false;
        const QRect frame = inner->marginsAdded(*extents);
        const qreal ratio = window().devicePixelRatioF();
        const int extra = frame.height() - int(window().height() * ratio);
        const int minimum = int(window().layout()->minimumSize().height() * ratio);
        const int wanted =
            std::max(minimum, std::min(int(OnboardingView::height * ratio), int(available.height() * ratio) - extra));
        if (std::abs(frame.height() - extra - wanted) > int(std::ceil(ratio))) return false;
        // Sizes come back from the server in the order asked for, each
        // laying the window out again: the last one decides.
        testing::settleLayouts();
        for (const char* name : {"title", "back", "primary"}) {
            const auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
            if (w->isVisible() && !window().rect().contains(QRect(w->mapTo(&window(), QPoint()), w->size())))
                return false;
        }
        const QRect area = devicePixels(available, window().devicePixelRatioF());
        return std::abs((frame.left() - area.left()) - (area.right() - frame.right())) <= 2 &&
               (frame.height() > area.height() ||
                std::abs((frame.top() - area.top()) - (area.bottom() - frame.bottom())) <= 2);
    }
};

QRect namedScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect available = screen->availableGeometry();
    const QString expected = qEnvironmentVariable("VELTO_SCREEN");
    EXPECT_EQ(QStringLiteral("%1x%2").arg(available.width()).arg(available.height()), expected)
        << "the X server was not started at the size the case names";
    return available;
}

TEST_F(Placement, EveryStepFitsTheScreenAndItsButtonsTakeClicks) {
    const QRect available = namedScreen();
    ASSERT_FALSE(available.isEmpty());
    startOpenbox();
    open();
    EXPECT_EQ(window().width(), OnboardingView::width);
    ASSERT_TRUE(waitUntil([&] { return placedByTheRealFrame(available); })) << "never placed by openbox's frame";
    expectPlacedByTheRealFrame(available);
    const bool fits = deviceFrame()->height() <= int(available.height() * window().devicePixelRatioF()) + 1;

    // A screen shorter than the shortest window keeps the title bar and
    // the close button on it; the footer cannot be.
    if (!fits) {
        EXPECT_EQ(window().height(), window().layout()->minimumSize().height());
        auto* title = view->findChild<QWidget*>(QStringLiteral("title"));
        EXPECT_TRUE(available.contains(QRect(title->mapToGlobal(QPoint()), title->size())));
        EXPECT_TRUE(devicePixels(available, window().devicePixelRatioF()).contains(deviceFrame()->topRight()))
            << "the close button";
        return;
    }

    const Step steps[] = {Step::welcome, Step::permissions, Step::hardware, Step::download, Step::test, Step::done};
    for (Step step : steps) {
        SCOPED_TRACE(OnboardingView::title(step).toStdString());
        ASSERT_EQ(view->flow().step(), step);
        testing::settleLayouts();
        expectControlsWhole(available);
        // Scrolled only where the window is shorter than the design.
        auto* body = view->findChild<QScrollArea*>();
        if (window().height() == OnboardingView::height) {
            EXPECT_FALSE(body->verticalScrollBar()->isVisible()) << "the design height needs no scrolling";
        }
        if (step != Step::welcome) {
            clickAndWait("back", Step(int(step) - 1));
            clickAndWait("primary", step);
        }
        if (step == Step::done) {
            pointerClick(*button("primary"));
            EXPECT_TRUE(waitUntil([&] { return finished == 1; })) << "Start Dictating";
        } else {
            clickAndWait("primary", Step(int(step) + 1));
        }
    }
}

// The window is up before the window manager has decorated it: placed with
// the assumed frame first, it ends where the real one puts it once openbox
// reports it, without a timer guessing when that is.
TEST_F(Placement, AFrameReportedLateIsTheOnePlacedWith) {
    const QRect available = namedScreen();
    ASSERT_FALSE(available.isEmpty());
    open();
    ASSERT_FALSE(frameExtents(window())) << "no window manager yet";
    startOpenbox();
    ASSERT_TRUE(waitUntil([&] { return frameExtents(window()).has_value(); })) << "openbox never framed the window";
    EXPECT_NE(window().frame(), OnboardingWindow::assumedFrame) << "the real frame is another";
    ASSERT_TRUE(waitUntil([&] { return placedByTheRealFrame(available); })) << "still placed by the assumed frame";
    expectPlacedByTheRealFrame(available);
    expectControlsWhole(available);
    clickAndWait("primary", Step::permissions);
}

// The test dictation on a 720 px screen: the heads-up display comes up
// where the onboarding window's footer is, and goes above it, so the status
// line stays readable. With the window gone it is back at its usual place.
TEST_F(Placement, TheHudLeavesTheFooterReadable) {
    const QRect available = namedScreen();
    ASSERT_FALSE(available.isEmpty());
    startOpenbox();
    open();
    ASSERT_TRUE(waitUntil([&] { return placedByTheRealFrame(available); }));
    for (Step step : {Step::permissions, Step::hardware, Step::download, Step::test}) clickAndWait("primary", step);

    HUDModel hudModel;
    HUDController hud(hudModel, scheduler, [this](HUDModel& m) {
        return std::make_unique<HUDWindow>(
            m, scheduler, [] { return std::optional<bool>(true); }, [] { return std::optional<QRect>(); },
            &openOnboardingFooter);
    });
    hud.update(velto_core::SessionState::recording());
    auto* hudWindow = static_cast<HUDWindow*>(hud.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hudWindow->view()));
    const auto card = [&] {
        const HUDView& v = *hudWindow->view();
        return QRect(v.mapToGlobal(v.cardRect().topLeft()), v.cardRect().size());
    };
    const auto global = [&](const char* name) {
        const auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        return QRect(w->mapToGlobal(QPoint()), w->size());
    };
    const auto trace = [&] {
        const QRect c = card(), status = global("statusLine");
        return QStringLiteral("card %1,%2 %3x%4, status line %5,%6 %7x%8")
            .arg(c.x())
            .arg(c.y())
            .arg(c.width())
            .arg(c.height())
            .arg(status.x())
            .arg(status.y())
            .arg(status.width())
            .arg(status.height())
            .toStdString();
    };
    for (const char* name : {"statusLine", "back", "primary"})
        EXPECT_FALSE(card().intersects(global(name))) << name << ": " << trace();
    EXPECT_TRUE(available.contains(card())) << trace();
    EXPECT_LE(card().bottom(), global("statusLine").top() - HUDWindow::keepClearGap) << trace();
    const int left = card().left() - available.left(), right = available.right() - card().right();
    EXPECT_LE(std::abs(left - right), 1) << "still centred across";

    // The user finishes the onboarding; the next dictation's card sits at
    // the bottom again.
    presenter.finish();
    ASSERT_TRUE(waitUntil([&] { return !openOnboardingFooter(); }));
    hud.update(velto_core::SessionState::recording());
    const QWidget& v = *hudWindow->view();
    EXPECT_EQ(available.y() + available.height() - (v.y() + v.height()), 18) << "the usual place";
}

// Without a compositor the tray panel is cut to its card; on a 2× desktop
// its rounded corners step a device pixel at a time, not two.
TEST_F(Placement, ThePanelsCornersAreCutAtDevicePixels) {
    auto tray = std::make_unique<test::FakeTray>();
    tray->anchorRect = QRect(QGuiApplication::primaryScreen()->availableGeometry().right() - 40, 0, 24, 24);
    StatusItemModel trayModel;
    trayModel.makePanelView = [](const StatusItemModel::PanelViewContext&) {
        auto* card = new QWidget;
        card->setFixedSize(388, 300);
        return card;
    };
    // No compositor blends the margin.
    StatusItemController statusItem(std::move(trayModel), std::move(tray), scheduler, [] { return false; });
    statusItem.showPanel();
    KeyablePanel& panel = *statusItem.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_FALSE(panel.translucent());
    ASSERT_TRUE(waitUntil([&] { return !testing::serverShape(panel.winId()).isEmpty(); }));

    const qreal ratio = panel.devicePixelRatioF();
    const QRegion shape = testing::serverShape(panel.winId());
    const QRectF card = panel_card::rect(panel.rect());
    const QRect device((card.topLeft() * ratio).toPoint(), (card.size() * ratio).toSize());
    const QRect bounds = shape.boundingRect();
    EXPECT_LE(std::abs(bounds.left() - device.left()) + std::abs(bounds.top() - device.top()), 2);
    EXPECT_LE(std::abs(bounds.width() - device.width()) + std::abs(bounds.height() - device.height()), 2);
    EXPECT_FALSE(shape.contains(bounds.topLeft())) << "the corner is cut";
    const int corner = int(panel_card::radius * ratio);
    const std::vector<int> lefts = testing::cornerEdge(shape, corner);
    EXPECT_GT(lefts.front(), lefts.back());
    EXPECT_GE(testing::oddRowSteps(lefts), corner / 8) << "stairs of two device pixels at " << ratio << "x";
}

// ---- The screen shrinks under open windows.

// Replaces the output's monitor with one of `size` at the origin: to Qt the
// old screen goes and a smaller one takes its place, as when a laptop is
// undocked; `velto` again: that screen changes size.
void setMonitor(QSize size) {
    const QString geometry = QStringLiteral("%1/%2x%3/%4+0+0")
                                 .arg(size.width())
                                 .arg(size.width() * 254 / 960)
                                 .arg(size.height())
                                 .arg(size.height() * 254 / 960);
    ASSERT_EQ(QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("velto"),
                                                           geometry, QStringLiteral("screen")}),
              0);
}

bool primaryIs(QSize size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen && screen->geometry().size() == size;
}

TEST_F(Placement, TheWindowFollowsAScreenThatShrinks) {
    ASSERT_TRUE(primaryIs({1920, 1080})) << "the case starts on 1920x1080";
    startOpenbox();
    open();
    ASSERT_TRUE(waitUntil([&] { return placedByTheRealFrame(QGuiApplication::primaryScreen()->availableGeometry()); }));
    clickAndWait("primary", Step::permissions);

    setMonitor({1280, 720});
    ASSERT_TRUE(waitUntil([] { return primaryIs({1280, 720}); })) << "Qt never saw the new screen";
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(waitUntil([&] { return placedByTheRealFrame(available); })) << "left where the old screen put it";
    testing::settleLayouts();
    expectPlacedByTheRealFrame(available);
    expectControlsWhole(available);
    // The footer takes clicks where it is now.
    clickAndWait("back", Step::welcome);
    clickAndWait("primary", Step::permissions);
    // The close button is on the screen: the frame's top right.
    const QRect frame = *deviceFrame();
    EXPECT_TRUE(devicePixels(available, window().devicePixelRatioF()).contains(frame.topRight()));
}

// The tray panel and the heads-up display, both shown, on the same change.
TEST_F(Placement, ThePanelAndTheHudFollowAScreenThatShrinks) {
    ASSERT_TRUE(primaryIs({1920, 1080})) << "the case starts on 1920x1080";
    startOpenbox();
    auto tray = std::make_unique<test::FakeTray>();
    tray->anchorRect = QRect(1880, 0, 24, 24);  // a tray at the top right
    test::FakeTray& icon = *tray;
    StatusItemModel trayModel;
    trayModel.makePanelView = [](const StatusItemModel::PanelViewContext&) {
        auto* card = new QWidget;
        card->setFixedSize(388, 420);
        return card;
    };
    StatusItemController statusItem(std::move(trayModel), std::move(tray), scheduler, [] { return true; });
    statusItem.showPanel();
    KeyablePanel& panel = *statusItem.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

    HUDModel hudModel;
    HUDController hud(hudModel, scheduler, [this](HUDModel& m) {
        return std::make_unique<HUDWindow>(
            m, scheduler, [] { return true; }, [] { return std::optional<QRect>(); });
    });
    hud.update(velto_core::SessionState::recording());
    auto* hudWindow = static_cast<HUDWindow*>(hud.panel());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hudWindow->view()));

    setMonitor({1280, 720});
    ASSERT_TRUE(waitUntil([] { return primaryIs({1280, 720}); })) << "Qt never saw the new screen";
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    icon.anchorRect = QRect(1240, 0, 24, 24);  // the tray moves with its panel

    // The card inside the panel's transparent margin, 8 px inside the screen.
    const auto cardOf = [](const QWidget& w, int margin) {
        return QRect(w.pos(), w.size()).adjusted(margin, margin, -margin, -margin);
    };
    EXPECT_TRUE(waitUntil([&] { return available.contains(cardOf(panel, KeyablePanel::cardMargin)); }))
        << "the panel's card left off the screen";
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(waitUntil([&] {
        const QWidget& v = *hudWindow->view();
        const int left = v.x() - available.x(), right = available.x() + available.width() - (v.x() + v.width());
        const int bottom = available.y() + available.height() - (v.y() + v.height());
        return available.contains(cardOf(v, 44)) && std::abs(left - right) <= 1 && bottom == 18;
    })) << "the card left where the old screen put it";
}

}  // namespace
}  // namespace velto::ui
