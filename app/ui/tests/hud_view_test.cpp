#include "testing/ui_test_kit.h"
#include "hud/hud_controller.h"
#include "tint_probe.h"
#include "hud/hud_view.h"
#include "hud/hud_window.h"

#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/velto_mark.h"

#include <QDir>
#include <QImage>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using design::MarkState;
using design::StyledLabel;

// The parts of the row on show, found by name; null when not in the row.
StyledLabel* rowLabel(const HUDView& view, const char* name) {
    auto* label = view.findChild<StyledLabel*>(QString::fromLatin1(name));
    return label && label->isVisibleTo(&view) ? label : nullptr;
}
StyledLabel* modeLabel(const HUDView& view) { return rowLabel(view, "modeLabel"); }
StyledLabel* timeLabel(const HUDView& view) { return rowLabel(view, "timeLabel"); }
StyledLabel* transcriptLabel(const HUDView& view) { return rowLabel(view, "transcriptLabel"); }
StyledLabel* messageLabel(const HUDView& view) { return rowLabel(view, "messageLabel"); }
design::VeltoMark* mark(const HUDView& view) { return view.findChild<design::VeltoMark*>(QStringLiteral("mark")); }
LevelMeter* meter(const HUDView& view) { return view.findChild<LevelMeter*>(QStringLiteral("meter")); }

TEST(HUDTextsTest, ElapsedTime) {
    const engine::WallTime start{std::chrono::seconds(1'800'000'000)};
    const std::pair<engine::Duration, const char*> cases[] = {
        {5s, "0:05"},     {59900ms, "0:59"}, {60s, "1:00"}, {83s, "1:23"},
        {3600s, "60:00"}, {4503s, "75:03"},  {-3s, "0:00"}, {0s, "0:00"},
    };
    for (auto [elapsed, text] : cases)
        EXPECT_EQ(elapsedText(start, start + std::chrono::duration_cast<engine::WallTime::duration>(elapsed)),
                  QString::fromUtf8(text));
}

TEST(HUDTextsTest, InsertedCount) {
    EXPECT_EQ(insertedText(0), QStringLiteral("Inserted · 0 words"));
    EXPECT_EQ(insertedText(1), QStringLiteral("Inserted · 1 word"));
    EXPECT_EQ(insertedText(2), QStringLiteral("Inserted · 2 words"));
    EXPECT_EQ(insertedText(1234), QStringLiteral("Inserted · 1234 words"));
}

TEST(LevelMeterTest, BarsRiseInAWaveFromTheLeft) {
    EXPECT_EQ(LevelMeter::barScale(0, std::nullopt), 0.25);
    EXPECT_EQ(LevelMeter::barScale(3, 200ms), 0.25) << "bar 3 waits 0.24 s";
    EXPECT_NEAR(LevelMeter::barScale(0, 350ms), 0.625, 1e-3);  // half way up, eased
    EXPECT_NEAR(LevelMeter::barScale(1, 430ms), 0.625, 1e-3);
    EXPECT_NEAR(LevelMeter::barScale(0, 700ms), 1.0, 1e-9);
    EXPECT_NEAR(LevelMeter::barScale(0, 1400ms), 0.25, 1e-9);  // and back down
    EXPECT_NEAR(LevelMeter::barScale(9, 720ms + 700ms), 1.0, 1e-9);
    EXPECT_LT(LevelMeter::barScale(0, 100ms), 0.3) << "eased: slow at the start";
}

struct ViewFixture {
    QApplication& app = ui::testing::app();
    engine::ManualScheduler scheduler;
    HUDModel model;
    HUDView view{model, scheduler};

    void showCase(const HUDDisplay& display) {
        model.setDisplay(display);
        view.resize(view.sizeHint());
        view.show();
    }
};

const QString longText = QStringLiteral(
    "So the plan for Thursday is that we meet at the station at nine, take the slow train up the valley, "
    "walk the ridge to the old mill and eat lunch there before the weather turns, then come back down "
    "the far side through the woods and catch the last bus home");

TEST(HUDViewTest, RecordingRowShowsModeAndTimeOnlyWhenSet) {
    ViewFixture f;
    f.showCase(HUDDisplay::recording());
    EXPECT_EQ(modeLabel(f.view), nullptr);
    EXPECT_EQ(timeLabel(f.view), nullptr);
    ASSERT_NE(meter(f.view), nullptr);
    EXPECT_TRUE(meter(f.view)->raised());
    EXPECT_EQ(f.view.sizeHint().width(), 380 + 88);

    f.model.setModeName(QStringLiteral("Email"));
    f.model.setRecordingStartedAt(f.scheduler.clock().wallNow() - 500ms);
    ASSERT_NE(modeLabel(f.view), nullptr);
    ASSERT_NE(timeLabel(f.view), nullptr);
    EXPECT_EQ(timeLabel(f.view)->text(), QStringLiteral("0:00"));
    // The time ticks on whole seconds from the start.
    f.scheduler.advance(499ms);
    EXPECT_EQ(timeLabel(f.view)->text(), QStringLiteral("0:00"));
    f.scheduler.advance(1ms);
    EXPECT_EQ(timeLabel(f.view)->text(), QStringLiteral("0:01"));
    f.scheduler.advance(62s);
    EXPECT_EQ(timeLabel(f.view)->text(), QStringLiteral("1:03"));
    EXPECT_EQ(f.scheduler.pendingCount(), 1u);

    f.model.setDisplay(HUDDisplay::hidden());
    EXPECT_EQ(f.scheduler.pendingCount(), 0u) << "no ticking once the row is gone";
}

TEST(HUDViewTest, MarkFollowsTheLevelAndStartsAfreshForEachCase) {
    ViewFixture f;
    f.model.setLevel(0.3);
    f.showCase(HUDDisplay::recording());
    design::VeltoMark* first = mark(f.view);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state(), MarkState::recording(0.3));
    f.model.setLevel(0.8);
    EXPECT_EQ(mark(f.view), first);
    EXPECT_EQ(first->state(), MarkState::recording(0.8));

    const std::pair<HUDDisplay, MarkState> cases[] = {
        {HUDDisplay::transcribing(), MarkState::transcribing()},
        {HUDDisplay::inserted(3), MarkState::inserted()},
        {HUDDisplay::message(QStringLiteral("m")), MarkState::idle()},
    };
    for (const auto& [display, state] : cases) {
        f.model.setDisplay(display);
        ASSERT_NE(mark(f.view), nullptr);
        EXPECT_EQ(mark(f.view)->state(), state);
    }
    f.model.setDisplay(HUDDisplay::transcribing());
    mark(f.view)->spinAnimation()->setCurrentTime(300);
    f.model.setDisplay(HUDDisplay::recording());
    f.model.setDisplay(HUDDisplay::transcribing());
    EXPECT_EQ(mark(f.view)->spinAngle(), 0) << "the spin restarts on entering the case";
    f.model.setDisplay(HUDDisplay::hidden());
    EXPECT_EQ(mark(f.view), nullptr);
}

TEST(HUDViewTest, TranscriptIsCutAtThreeLinesAndBoundsTheCard) {
    ViewFixture f;
    f.showCase(HUDDisplay::transcribing());
    EXPECT_EQ(f.view.sizeHint(), QSize(380 + 88, 26 + 32 + 88)) << "the mark alone";
    EXPECT_EQ(transcriptLabel(f.view), nullptr);

    f.model.setPartialTranscript(longText);
    ASSERT_NE(transcriptLabel(f.view), nullptr);
    const QStringList lines = transcriptLabel(f.view)->displayedLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].endsWith(QChar(0x2026))) << lines[2].toStdString();
    EXPECT_LE(f.view.sizeHint().width(), 520 + 88);
    EXPECT_GT(f.view.sizeHint().width(), 500 + 88);

    f.model.setPartialTranscript(QStringLiteral("<b>Short</b> & plain"));
    EXPECT_EQ(transcriptLabel(f.view)->displayedLines(), QStringList{QStringLiteral("<b>Short</b> & plain")});
    EXPECT_EQ(f.view.sizeHint().width(), 380 + 88);
}

TEST(HUDViewTest, MessageIsCutAtTwoLinesWithinItsWidth) {
    ViewFixture f;
    f.showCase(HUDDisplay::message(longText));
    const QStringList lines = messageLabel(f.view)->displayedLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    EXPECT_LE(messageLabel(f.view)->width(), HUDView::maximumTextWidth);
    EXPECT_LE(f.view.sizeHint().width(), 22 + 26 + 14 + 432 + 14 + 22 + 88);
}

TEST(HUDWindowTest, WithoutACompositorTheWindowIsCutToTheCard) {
    ui::testing::app();
    engine::ManualScheduler scheduler;
    HUDModel model;
    bool composited = true;
    HUDWindow window(model, scheduler, [&] { return std::optional(composited); });
    const Qt::WindowFlags flags = window.view()->windowFlags();
    for (Qt::WindowType flag : {Qt::X11BypassWindowManagerHint, Qt::WindowDoesNotAcceptFocus,
                                Qt::WindowTransparentForInput, Qt::WindowStaysOnTopHint})
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    EXPECT_TRUE(window.view()->testAttribute(Qt::WA_ShowWithoutActivating));

    model.setDisplay(HUDDisplay::message(QStringLiteral("m")));
    window.layoutIfNeeded();
    window.setContentSize(window.fittingSize()->toSize());
    window.orderFront();
    EXPECT_TRUE(window.translucent());
    EXPECT_TRUE(window.view()->mask().isEmpty());

    composited = false;
    window.orderFront();
    EXPECT_FALSE(window.translucent());
    const QRegion mask = window.view()->mask();
    const QRect card = window.view()->cardRect();
    EXPECT_EQ(mask.boundingRect(), card);
    EXPECT_TRUE(mask.contains(card.center()));
    EXPECT_FALSE(mask.contains(card.topLeft())) << "rounded corners";
    window.orderOut();
    EXPECT_FALSE(window.view()->isVisible());
}

// The recording row's fitting width from its parts' own sizes: the mark,
// the meter, the flexible space's 12 px, the mode name and the time, 18 px
// apart, inside the 22 px side insets.
int recordingCardWidth(const HUDView& view) {
    int row = 26 + 18 + meter(view)->sizeHint().width() + 18 + 12;
    if (modeLabel(view)) row += 18 + modeLabel(view)->sizeHint().width();
    if (timeLabel(view)) row += 18 + timeLabel(view)->sizeHint().width();
    return std::max(380, row + 2 * 22);
}

// What the user sees of the card: the window is sized to it, and without a
// compositor only the card's own shape is drawn, so the mark and the time
// must lie inside that shape.
void expectTheWindowHoldsTheCard(const HUDWindow& window, const QRect& area) {
    const HUDView& view = *window.view();
    const QRect card = view.cardRect();
    EXPECT_EQ(view.size(), view.sizeHint()) << "the window follows the card";
    EXPECT_EQ(card.width(), recordingCardWidth(view));
    EXPECT_EQ(view.mask().boundingRect(), card) << "the drawn shape is the card";
    for (const QWidget* part :
         {static_cast<const QWidget*>(mark(view)), static_cast<const QWidget*>(timeLabel(view))}) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(card.contains(part->geometry())) << part->objectName().toStdString();
        EXPECT_TRUE(view.mask().contains(part->geometry().center())) << part->objectName().toStdString();
    }
    EXPECT_EQ(view.x(), area.x() + (area.width() - view.width()) / 2) << "centred again";
}

TEST(HUDWindowTest, TheCardGrowsWhenTheModeNameArrivesAndWhenTheTimeGainsADigit) {
    ui::testing::app();
    engine::ManualScheduler scheduler;
    HUDModel model;
    HUDController controller(model, scheduler, [&](HUDModel& m) {
        return std::make_unique<HUDWindow>(m, scheduler, [] { return std::optional(false); });
    });
    controller.update(velto_core::SessionState::recording());
    auto* window = static_cast<HUDWindow*>(controller.panel());
    ASSERT_NE(window, nullptr);
    const QRect area = *window->screenArea();
    EXPECT_EQ(window->view()->width(), 380 + 88) << "no mode name yet";

    // The name comes after the show, as the dictation's mode is resolved then.
    model.setModeName(QStringLiteral("Weekly status report for the leadership team"));
    ASSERT_NE(modeLabel(*window->view()), nullptr);
    ASSERT_GT(recordingCardWidth(*window->view()), 380) << "a name long enough to widen the card";
    expectTheWindowHoldsTheCard(*window, area);

    scheduler.advance(std::chrono::seconds(9 * 60 + 59));
    ASSERT_EQ(timeLabel(*window->view())->text(), QStringLiteral("9:59"));
    const int before = window->view()->width();
    scheduler.advance(1s);
    ASSERT_EQ(timeLabel(*window->view())->text(), QStringLiteral("10:00"));
    EXPECT_GT(window->view()->width(), before);
    expectTheWindowHoldsTheCard(*window, area);
}

TEST(HUDScreenChoice, ActiveWindowThenPointerThenPrimary) {
    const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 2560, 1440), QRect(-1280, 200, 1280, 1024)};
    const struct {
        const char* name;
        std::optional<QRect> active;
        std::optional<QPoint> pointer;
        int expected;
    } cases[] = {
        {"window on the second screen", QRect(2000, 100, 800, 600), QPoint(10, 10), 1},
        {"window on the left screen", QRect(-1000, 300, 400, 300), QPoint(2500, 10), 2},
        {"window across a seam goes by the larger part", QRect(1500, 100, 1000, 500), QPoint(10, 10), 1},
        {"window across a seam, the other way", QRect(1400, 100, 1000, 500), QPoint(2500, 10), 0},
        // The pointer neither on the primary nor on the last screen, which a
        // wrong fallback would give.
        {"window off every screen: the pointer's", QRect(9000, 9000, 100, 100), QPoint(3000, 700), 1},
        {"window off every screen, the pointer on the left", QRect(9000, 9000, 100, 100), QPoint(-5, 500), 2},
        {"no window: the pointer's", std::nullopt, QPoint(3000, 1200), 1},
        {"pointer in a gap: the primary", std::nullopt, QPoint(-100, 50), 0},
        {"nothing known: the primary", std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(chooseHUDScreen(screens, 0, c.active, c.pointer), c.expected) << c.name;
    EXPECT_EQ(chooseHUDScreen(screens, 2, std::nullopt, std::nullopt), 2) << "whichever is primary";
}

// ---- Reference renderings

struct Rendering {
    const char* name;
    std::function<void(ViewFixture&)> setUp;
};

TEST(HUDViewTest, RenderingsMatchTheReferences) {
    const Rendering renderings[] = {
        {"recording",
         [](ViewFixture& f) {
             f.model.setLevel(0.65);
             f.model.setModeName(QStringLiteral("Email"));
             f.model.setRecordingStartedAt(f.scheduler.clock().wallNow() - 83s);
             f.showCase(HUDDisplay::recording());
             f.scheduler.advance(500ms);  // the wave under way
         }},
        {"recording-raw",
         [](ViewFixture& f) {
             f.model.setLevel(0.1);
             f.showCase(HUDDisplay::recording());
         }},
        {"transcribing",
         [](ViewFixture& f) {
             f.showCase(HUDDisplay::transcribing());
             mark(f.view)->spinAnimation()->setCurrentTime(225);
         }},
        {"transcribing-long",
         [](ViewFixture& f) {
             f.model.setPartialTranscript(longText);
             f.showCase(HUDDisplay::transcribing());
         }},
        {"inserted",
         [](ViewFixture& f) {
             f.showCase(HUDDisplay::inserted(12));
             mark(f.view)->settleAnimation()->setCurrentTime(320);
         }},
        {"message-long", [](ViewFixture& f) { f.showCase(HUDDisplay::message(longText)); }},
    };
    for (const auto& r : renderings) {
        ui::testing::expectMatchesReference(QStringLiteral("hud/") + QLatin1String(r.name),
                                            [&](ui::testing::Theme theme) {
                                                ViewFixture f;
                                                if (theme == ui::testing::Theme::dark)
                                                    f.view.setPalette(ui::testing::palette(theme));
                                                r.setUp(f);
                                                QImage image(f.view.size(), QImage::Format_ARGB32_Premultiplied);
                                                image.fill(Qt::transparent);
                                                f.view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                                                return image;
                                            });
    }
}

// The card, the bar strip, the caret and each text read back as the tokens
// they are drawn with, in both themes: a re-blessed reference is not the only
// check of a colour.
TEST(HUDViewTest, ColouredPartsShowTheirTokens) {
    using namespace design::Palette;
    using ui::testing::sameColour;
    using ui::testing::Theme;
    using ui::testing::token;
    const int tolerance = ui::testing::channelTolerance;
    for (Theme theme : {Theme::light, Theme::dark}) {
        SCOPED_TRACE(ui::testing::themeName(theme));
        const auto shown = [&](ViewFixture& f) {
            QImage image(f.view.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            f.view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        const auto inkOf = [&](const QImage& image, const StyledLabel* label) {
            return ui::testing::strongestInk(image.copy(label->geometry()), token(background, theme));
        };
        const auto expectCard = [&](const QImage& image, const HUDView& view) {
            const QRect card = view.cardRect();
            EXPECT_TRUE(sameColour(QColor(image.pixel(card.left() + 8, card.center().y())), token(background, theme),
                                   tolerance))
                << "card";
        };
        {
            ViewFixture f;
            f.view.setPalette(ui::testing::palette(theme));
            f.model.setModeName(QStringLiteral("Email"));
            f.model.setRecordingStartedAt(f.scheduler.clock().wallNow() - 83s);
            f.showCase(HUDDisplay::recording());
            const QImage image = shown(f);
            expectCard(image, f.view);
            // Every bar is at least a quarter high: its middle row is covered whole.
            const QRect strip = meter(f.view)->geometry();
            for (int i = 0; i < LevelMeter::barCount; ++i) {
                const int x = strip.left() + i * (LevelMeter::barWidth + LevelMeter::barSpacing) + 1;
                EXPECT_TRUE(sameColour(QColor(image.pixel(x, strip.center().y())), token(accent, theme), tolerance))
                    << "bar " << i;
            }
            EXPECT_TRUE(sameColour(inkOf(image, modeLabel(f.view)), token(inkTertiary, theme), tolerance));
            EXPECT_TRUE(sameColour(inkOf(image, timeLabel(f.view)), token(inkTertiary, theme), tolerance));
        }
        {
            ViewFixture f;
            f.view.setPalette(ui::testing::palette(theme));
            f.model.setPartialTranscript(QStringLiteral("Meet at the station at nine"));
            f.showCase(HUDDisplay::transcribing());
            const QImage image = shown(f);
            expectCard(image, f.view);
            const StyledLabel* text = transcriptLabel(f.view);
            EXPECT_TRUE(sameColour(inkOf(image, text), token(ink, theme), tolerance));
            // The caret stands right of the text, the only accent there.
            const QRect caretBand(text->geometry().right() + 1, f.view.cardRect().top(), 8, f.view.cardRect().height());
            EXPECT_TRUE(sameColour(ui::testing::strongestInk(image.copy(caretBand), token(background, theme)),
                                   token(accent, theme), tolerance))
                << "caret";
        }
        {
            ViewFixture f;
            f.view.setPalette(ui::testing::palette(theme));
            f.showCase(HUDDisplay::inserted(12));
            const QImage image = shown(f);
            expectCard(image, f.view);
            EXPECT_TRUE(
                sameColour(inkOf(image, rowLabel(f.view, "countLabel")), token(inkSecondary, theme), tolerance));
            EXPECT_TRUE(sameColour(inkOf(image, rowLabel(f.view, "undoLabel")), token(inkTertiary, theme), tolerance));
        }
        {
            ViewFixture f;
            f.view.setPalette(ui::testing::palette(theme));
            f.showCase(HUDDisplay::message(QStringLiteral("Copied — press Ctrl+V to insert.")));
            const QImage image = shown(f);
            EXPECT_TRUE(sameColour(inkOf(image, messageLabel(f.view)), token(inkSecondary, theme), tolerance));
        }
    }
}

}  // namespace
}  // namespace velto
