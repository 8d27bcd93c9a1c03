#include "fake_tray.h"
#include "tray/status_item_controller.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "testing/ui_test_kit.h"
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace velto::ui {
namespace {

using design::MarkState;
using velto_core::SessionState;
using Kind = MarkState::Kind;
using namespace std::chrono_literals;

QApplication& app() { return testing::app(); }

// A model whose session state the test sets.
class FakeModel : public QObject {
    Q_OBJECT
public:
    StatusItemModel seam() {
        StatusItemModel m;
        m.subscribeSessionState = [this](QObject* context, std::function<void(const SessionState&)> handler) {
            handler(state);
            return connect(this, &FakeModel::changed, context, [this, handler] { handler(state); });
        };
        m.level = [this] { return level; };
        m.makePanelView = [this](const StatusItemModel::PanelViewContext& context) {
            shownCounts.push_back(context.showCount);
            translucents.push_back(context.translucent);
            dismiss = context.dismiss;
            auto* view = new QWidget;
            view->setFixedSize(388, 300);
            return view;
        };
        return m;
    }
    void set(SessionState s) {
        state = std::move(s);
        emit changed();
    }
    SessionState state = SessionState::idle();
    float level = 0;
    std::vector<std::int64_t> shownCounts;
    std::vector<bool> translucents;
    std::function<void()> dismiss;
signals:
    void changed();
};

class StatusItemTest : public ::testing::Test {
protected:
    StatusItemTest() {
        app();
        rebuild({});
    }
    void rebuild(StatusItemController::CompositorProbe probe) {
        controller.reset();
        auto tray = std::make_unique<test::FakeTray>();
        fake = tray.get();
        controller = std::make_unique<StatusItemController>(model.seam(), std::move(tray), scheduler, std::move(probe));
    }
    const design::MenuBarGlyph::Frame& frame() const { return fake->frames.back(); }
    bool visible() const { return controller->panel() && controller->panel()->isVisible(); }

    engine::ManualScheduler scheduler;
    FakeModel model;
    test::FakeTray* fake = nullptr;
    std::unique_ptr<StatusItemController> controller;
};

TEST_F(StatusItemTest, StartsAtRestWithTheIdleFrameAndNoTimer) {
    ASSERT_FALSE(fake->frames.empty());
    EXPECT_EQ(frame().state, MarkState::idle());
    EXPECT_EQ(frame().morph, 1);
    EXPECT_EQ(frame().insert, 1);
    EXPECT_EQ(frame().spin, 0);
    EXPECT_FALSE(controller->glyphTickerActive());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(StatusItemTest, SessionStatesPickTheGlyphAndWhetherItAnimates) {
    struct Case {
        SessionState state;
        Kind kind;
        bool animating;
    };
    const Case cases[] = {
        {SessionState::recording(), Kind::recording, true},
        {SessionState::transcribing(), Kind::transcribing, true},
        {SessionState::refining(), Kind::transcribing, true},
        {SessionState::inserting(), Kind::transcribing, true},
        {SessionState::error("x"), Kind::idle, false},
        {SessionState::cancelled(), Kind::idle, false},
        {SessionState::idle(), Kind::idle, false},
    };
    for (const auto& c : cases) {
        model.set(SessionState::recording());
        model.set(c.state);
        SCOPED_TRACE(int(c.state.kind()));
        EXPECT_EQ(controller->glyphState().kind(), c.kind);
        EXPECT_EQ(controller->glyphTickerActive(), c.animating);
        EXPECT_EQ(scheduler.pendingCount(), c.animating ? 1u : 0u);
    }
}

TEST_F(StatusItemTest, SpinnerFramesFollowTheClockAndRestartOnEveryPipelineStep) {
    model.set(SessionState::transcribing());
    scheduler.advance(90ms);
    controller->redrawGlyph();
    EXPECT_NEAR(frame().morph, 0.5, 1e-9);
    EXPECT_NEAR(frame().spin, 36, 1e-9);
    scheduler.advance(360ms);
    controller->redrawGlyph();
    EXPECT_NEAR(frame().spin, 180, 1e-9);
    EXPECT_EQ(frame().morph, 1);

    // Refining restarts the cross-fade and the spin phase.
    model.set(SessionState::refining());
    scheduler.advance(90ms);
    controller->redrawGlyph();
    EXPECT_NEAR(frame().morph, 0.5, 1e-9);
    EXPECT_NEAR(frame().spin, 36, 1e-9);
}

TEST_F(StatusItemTest, TickerRedrawsThirtyTimesASecondWithTheLiveLevel) {
    model.set(SessionState::recording());
    const auto before = fake->frames.size();
    model.level = 0.75f;
    scheduler.advance(1s);
    EXPECT_NEAR(double(fake->frames.size() - before), 30, 1);
    EXPECT_EQ(frame().state, MarkState::recording(0.75));
    model.set(SessionState::idle());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    const auto atRest = fake->frames.size();
    scheduler.advance(1s);
    EXPECT_EQ(fake->frames.size(), atRest);
}

TEST_F(StatusItemTest, FinishingAnimationRunsThenHoldsItsLastFrame) {
    controller->flashInserted();
    scheduler.advance(160ms);
    controller->redrawGlyph();
    EXPECT_NEAR(frame().insert, 0.5, 1e-9);
    EXPECT_TRUE(controller->glyphTickerActive());
    scheduler.advance(240ms);
    EXPECT_EQ(frame().insert, 1);
    EXPECT_EQ(frame().state, MarkState::inserted());
    EXPECT_FALSE(controller->glyphTickerActive());
    // Back to rest 0.9 s after the flash.
    scheduler.advance(499ms);
    EXPECT_EQ(controller->glyphState().kind(), Kind::inserted);
    scheduler.advance(1ms);
    EXPECT_EQ(controller->glyphState().kind(), Kind::idle);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(StatusItemTest, FlashResetLeavesALaterStateAlone) {
    controller->flashInserted();
    scheduler.advance(500ms);
    model.set(SessionState::recording());
    scheduler.advance(500ms);
    EXPECT_EQ(controller->glyphState().kind(), Kind::recording);
    EXPECT_TRUE(controller->glyphTickerActive());
}

TEST_F(StatusItemTest, SecondFlashEndsWithTheFirstReset) {
    controller->flashInserted();
    scheduler.advance(500ms);
    controller->flashInserted();
    scheduler.advance(399ms);
    EXPECT_EQ(controller->glyphState().kind(), Kind::inserted);
    scheduler.advance(1ms);
    EXPECT_EQ(controller->glyphState().kind(), Kind::idle);
}

TEST_F(StatusItemTest, ToggleRightAfterAHideIsIgnoredUpToAQuarterSecond) {
    fake->click();
    ASSERT_TRUE(visible());
    EXPECT_TRUE(fake->highlighted);
    fake->click();
    EXPECT_FALSE(visible());
    EXPECT_FALSE(fake->highlighted);
    scheduler.advance(250ms);
    fake->click();
    EXPECT_FALSE(visible());
    scheduler.advance(10ms);
    fake->click();
    EXPECT_TRUE(visible());
}

TEST_F(StatusItemTest, EveryWayOfClosingDoesTheBookkeeping) {
    const std::function<void()> closers[] = {
        [&] { QTest::keyClick(controller->panel(), Qt::Key_Escape); },
        [&] { model.dismiss(); },
        [&] { controller->windowDidResignKey(); },
        [&] { controller->panel()->close(); },  // Qt's own close on an outside click
        // The transparent margin, which on X11 covers the tray icon.
        [&] { QTest::mousePress(controller->hostedView(), Qt::LeftButton, {}, QPoint(5, 5)); },
        [&] { QTest::mousePress(controller->panel(), Qt::RightButton, {}, QPoint(380, 290)); },
    };
    for (std::size_t i = 0; i < std::size(closers); ++i) {
        SCOPED_TRACE(i);
        scheduler.advance(1s);
        controller->showPanel();
        ASSERT_TRUE(visible());
        closers[i]();
        EXPECT_FALSE(visible());
        EXPECT_FALSE(fake->highlighted);
        EXPECT_EQ(controller->panel()->closeHookCount(), 0);
        fake->click();  // within the guard: stays closed
        EXPECT_FALSE(visible());
    }
}

TEST_F(StatusItemTest, PressOnTheCardKeepsThePanelOpen) {
    fake->click();
    QTest::mouseClick(controller->hostedView(), Qt::LeftButton, {}, QPoint(194, 150));
    QTest::mouseClick(controller->hostedView(), Qt::LeftButton, {}, QPoint(44, 44));
    EXPECT_TRUE(visible());
}

TEST_F(StatusItemTest, HidingAHiddenPanelLeavesTheGuardAlone) {
    fake->click();
    fake->click();
    scheduler.advance(1s);
    controller->hidePanel();
    fake->click();
    EXPECT_TRUE(visible());
}

TEST_F(StatusItemTest, ShowCountGrowsAndOneCloseHookPerShow) {
    for (int i = 0; i < 3; ++i) {
        scheduler.advance(1s);
        fake->click();
        fake->click();
    }
    EXPECT_EQ(model.shownCounts, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(controller->showCount(), 3);

    scheduler.advance(1s);
    controller->showPanel();
    controller->showPanel();
    EXPECT_EQ(controller->panel()->closeHookCount(), 1);
    // Only the newest view stays hosted.
    EXPECT_EQ(controller->panel()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST_F(StatusItemTest, PanelTakesTheViewsSizeAndHangsFromTheAnchor) {
    fake->click();
    const QRect g = controller->panel()->geometry();
    EXPECT_EQ(g.size(), QSize(388, 300));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(g.topLeft(), panelPosition(fake->anchorRect, g.size(), available));
}

TEST_F(StatusItemTest, WithoutACompositorThePanelIsCutToTheCardAtEveryShow) {
    std::optional<bool> compositor;
    int asked = 0;
    rebuild([&] {
        ++asked;
        return compositor;
    });
    struct Case {
        const char* name;
        std::optional<bool> compositor;
        bool translucent;
    };
    const Case cases[] = {
        {"not on X11", std::nullopt, true}, {"a compositor runs", true, true}, {"it stopped", false, false},
        {"it started again", true, true},   {"stopped again", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compositor = c.compositor;
        scheduler.advance(1s);
        const int before = asked;
        fake->click();
        ASSERT_TRUE(visible());
        EXPECT_EQ(asked, before + 1) << "asked at every show";
        KeyablePanel& panel = *controller->panel();
        EXPECT_EQ(panel.translucent(), c.translucent);
        EXPECT_EQ(model.translucents.back(), c.translucent) << "the view is told whether to draw a shadow";
        const QRegion mask = panel.mask();
        if (c.translucent) {
            EXPECT_TRUE(mask.isEmpty());
        } else {
            const QRect card = panel.rect().adjusted(44, 44, -44, -44);
            EXPECT_EQ(mask.boundingRect(), card);
            EXPECT_TRUE(mask.contains(card.center()));
            EXPECT_TRUE(mask.contains(QPoint(card.center().x(), card.top())));
            EXPECT_TRUE(mask.contains(QPoint(card.left(), card.center().y())));
            EXPECT_FALSE(mask.contains(card.topLeft())) << "the corners are rounded";
            EXPECT_FALSE(mask.contains(card.bottomRight()));
            EXPECT_FALSE(mask.contains(QPoint(20, 150))) << "the margin is cut away";
            // A panel that grows keeps the cut around its card.
            panel.resize(panel.size() + QSize(0, 40));
            EXPECT_EQ(panel.mask().boundingRect(), card.adjusted(0, 0, 0, 40));
        }
        fake->click();
        EXPECT_FALSE(visible());
    }
}

TEST_F(StatusItemTest, WithoutAnAnchorThePanelKeepsItsPlace) {
    fake->click();
    const QPoint before = controller->panel()->pos();
    fake->click();
    fake->anchorRect = {};
    scheduler.advance(1s);
    fake->click();
    EXPECT_TRUE(visible());
    EXPECT_EQ(controller->panel()->pos(), before);
}

TEST_F(StatusItemTest, DestroyedControllerIgnoresLateTimersAndDismiss) {
    model.set(SessionState::recording());
    controller->flashInserted();
    fake->click();
    auto dismiss = model.dismiss;
    controller.reset();
    EXPECT_NO_FATAL_FAILURE(scheduler.advance(2s));
    dismiss();
    model.set(SessionState::transcribing());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(PanelPosition, KeepsTheCardInsideTheScreenAndNearTheIcon) {
    const QRect screen(0, 0, 1280, 800);
    const QSize panel(388, 300);
    struct Case {
        const char* name;
        QRect anchor;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        {"middle", {600, 0, 24, 24}, panel, {612 - 194, 24 - 38}},
        // Card right edge (x + 388 - 44) lands 8 inside 1280.
        {"right edge", {1250, 0, 24, 24}, panel, {1280 - 388 + 36, -14}},
        {"left edge", {2, 0, 24, 24}, panel, {-36, -14}},
        // Wider than the screen: the right limit wins.
        {"too wide", {600, 0, 24, 24}, {1500, 300}, {1280 - 1500 + 36, -14}},
        // Bottom tray: the panel's bottom sits 38 below the anchor's top.
        {"bottom", {600, 776, 24, 24}, panel, {418, 776 + 38 - 300}},
        {"pointer", {999, 499, 2, 2}, panel, {1000 - 194, 499 + 38 - 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelPosition(c.anchor, c.size, screen), c.expected);
    }
    // On a second screen the limits follow its own area.
    const QRect right(1280, 30, 1920, 1050);
    EXPECT_EQ(panelPosition({1290, 0, 24, 24}, panel, right).x(), 1280 - 36);
    EXPECT_EQ(panelPosition({1290, 0, 24, 24}, panel, right).y(), -14);
}

TEST(TrayIcon, OnlyLeftAndRightClicksToggle) {
    EXPECT_TRUE(togglesPanel(QSystemTrayIcon::Trigger));
    EXPECT_TRUE(togglesPanel(QSystemTrayIcon::Context));
    EXPECT_FALSE(togglesPanel(QSystemTrayIcon::DoubleClick));
    EXPECT_FALSE(togglesPanel(QSystemTrayIcon::MiddleClick));
    EXPECT_FALSE(togglesPanel(QSystemTrayIcon::Unknown));
}

// Renders a strip of frames on a light and a dark panel colour and checks
// the glyph takes the palette's text colour.
TEST(TrayIcon, GlyphStripOnLightAndDarkPanels) {
    app();
    using Frame = design::MenuBarGlyph::Frame;
    const Frame frames[] = {
        {},
        {MarkState::recording(0.2)},
        {MarkState::recording(1.0)},
        {MarkState::transcribing(), 0.5, 1, 36},
        {MarkState::transcribing(), 1, 1, 180},
        {MarkState::inserted(), 1, 0.5, 0},
        {MarkState::inserted(), 1, 1, 0},
    };
    struct Panel {
        QColor background, text;
    };
    const Panel panels[] = {{QColor(236, 236, 236), QColor(20, 20, 20)}, {QColor(40, 40, 40), QColor(240, 240, 240)}};
    const int cell = 44;
    QImage strip(cell * int(std::size(frames)), cell * 2, QImage::Format_ARGB32);
    QPainter painter(&strip);
    const QPalette original = QApplication::palette();
    for (int row = 0; row < 2; ++row) {
        QPalette palette = original;
        palette.setColor(QPalette::WindowText, panels[row].text);
        QApplication::setPalette(palette);
        painter.fillRect(0, row * cell, strip.width(), cell, panels[row].background);
        for (int i = 0; i < int(std::size(frames)); ++i) {
            const QIcon icon = trayGlyphIcon(frames[i], SystemTrayIcon::glyphColour());
            EXPECT_EQ(icon.availableSizes().size(), 2);
            const QImage image = icon.pixmap(QSize(cell, cell)).toImage();
            // Every covered pixel carries the text colour.
            int covered = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (c.alpha() < 255) continue;
                    ++covered;
                    EXPECT_EQ(c.rgb(), panels[row].text.rgb());
                }
            EXPECT_GT(covered, 20) << "frame " << i;
            painter.drawImage(i * cell, row * cell, image);
        }
    }
    painter.end();
    QApplication::setPalette(original);
    ASSERT_TRUE(strip.save(QDir::current().filePath("tray_glyph_strip.png")));
}

}  // namespace
}  // namespace velto::ui

#include "status_item_controller_test.moc"
