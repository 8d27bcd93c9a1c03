#include "testing/ui_test_kit.h"
#include "widgets/model_progress_row.h"
#include "velto/design/motion.h"

#include <QLayout>

#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <chrono>

namespace velto::ui {

using namespace design;
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using engine::ModelProgress;
using namespace std::chrono_literals;
using Mode = ProgressBar::Mode;

bool sameToken(ColorToken a, ColorToken b) {
    return a.light.r == b.light.r && a.light.g == b.light.g && a.light.b == b.light.b && a.dark.r == b.dark.r;
}

ModelProgress progress(ModelPhase phase, std::int64_t completed = 0, std::int64_t total = 0) {
    ModelProgress p;
    p.phase = std::move(phase);
    p.completedBytes = completed;
    p.totalBytes = total;
    return p;
}

TEST(ModelProgressRow, ShowsEveryPhase) {
    ui::testing::app();
    engine::ManualScheduler time;
    const engine::WallTime now = time.clock().wallNow();
    ModelProgress preparingEarly = progress(ModelPhase::preparing(), 0, 2'510'000'000);
    preparingEarly.phaseStartedAt = now - 1500ms;
    ModelProgress preparingLong = preparingEarly;
    preparingLong.phaseStartedAt = now - 2s;
    ModelProgress preparingFuture = preparingEarly;  // the clock moved back
    preparingFuture.phaseStartedAt = now + 30s;

    struct Case {
        const char* name;
        ModelProgress progress;
        QString label;
        ColorToken labelColor;
        Mode mode;
        double value;
        ColorToken barColor;
        QString detail;
    } cases[] = {
        {"idle", progress(ModelPhase::idle()), "Waiting…", Palette::inkTertiary, Mode::determinate, 0, Palette::accent,
         " "},
        {"resolving", progress(ModelPhase::resolving()), "Starting…", Palette::inkTertiary, Mode::indeterminate, 0,
         Palette::accent, "Contacting Hugging Face…"},
        {"downloading", progress(ModelPhase::downloading(), 995, 1000), "99%", Palette::inkTertiary, Mode::determinate,
         0.99, Palette::accent, QString()},
        {"downloading without total", progress(ModelPhase::downloading(), 500'000, 0), "0%", Palette::inkTertiary,
         Mode::determinate, 0, Palette::accent, QString()},
        {"preparing 1.5 s", preparingEarly, "Preparing…", Palette::inkTertiary, Mode::indeterminate, 0, Palette::accent,
         QString::fromStdString(*preparingEarly.detailText())},
        {"preparing 2 s", preparingLong, "Preparing…", Palette::inkTertiary, Mode::indeterminate, 0, Palette::accent,
         QString::fromStdString(*preparingEarly.detailText()) + " · 2s"},
        {"preparing in the future", preparingFuture, "Preparing…", Palette::inkTertiary, Mode::indeterminate, 0,
         Palette::accent, QString::fromStdString(*preparingEarly.detailText())},
        {"failed offline", progress(ModelPhase::failed(ModelLoadError::offline())), "Failed", Palette::warning,
         Mode::determinate, 1, Palette::warning,
         "Velto couldn't reach Hugging Face. Check your connection, then try again."},
        {"ready", progress(ModelPhase::ready(), 0, 2'510'000'000), "Ready", Palette::inkTertiary, Mode::determinate, 1,
         Palette::accent, QString::fromStdString(*progress(ModelPhase::ready(), 0, 2'510'000'000).detailText())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelProgressRow row(QStringLiteral("Speech"), QStringLiteral("Parakeet TDT v3 (0.6B)"), c.progress,
                             time.clock());
        row.resize(2000, row.sizeHint().height());
        EXPECT_EQ(row.phaseLabel()->text(), c.label);
        EXPECT_TRUE(sameToken(row.phaseLabel()->color(), c.labelColor));
        EXPECT_EQ(row.bar()->mode(), c.mode);
        if (c.mode == Mode::determinate) {
            EXPECT_NEAR(row.bar()->value(), c.value, 1e-9);
            EXPECT_NEAR(row.bar()->displayedValue(), c.value, 1e-9);  // the first value shows at once
        }
        EXPECT_TRUE(sameToken(row.bar()->color(), c.barColor));
        const QString expectedDetail = c.detail.isNull() ? QString::fromStdString(*c.progress.detailText()) : c.detail;
        EXPECT_EQ(row.detailLabel()->text(), expectedDetail);
        EXPECT_TRUE(sameToken(row.detailLabel()->color(), Palette::inkTertiary));
        const bool failed = c.progress.phase.kind == ModelPhase::Kind::failed;
        EXPECT_EQ(row.detailLabel()->wordWrap(), failed);
        if (!failed) {
            EXPECT_EQ(row.detailLabel()->height(), 13);
        }
    }
    // Without a total only the completed size shows.
    ModelProgressRow noTotal(QStringLiteral("Speech"), QStringLiteral("x"),
                             progress(ModelPhase::downloading(), 500'000, 0), time.clock());
    EXPECT_FALSE(noTotal.detailLabel()->text().contains(QStringLiteral(" of ")));
}

TEST(ModelProgressRow, BarPaintsItsColourOverTheTrack) {
    ui::testing::app();
    QPalette light;
    light.setColor(QPalette::Window, QColor(QRgb(0xF6F3EC)));
    struct Case {
        ModelProgress progress;
        QRgb middle;  // the pixel at the bar's centre
    } cases[] = {
        {progress(ModelPhase::failed(ModelLoadError::offline())), 0xFF9500},
        {progress(ModelPhase::idle()), 0xE0DACD},  // the empty track
        {progress(ModelPhase::downloading(), 10, 1000), 0xE0DACD},
    };
    for (const Case& c : cases) {
        ModelProgressRow row(QStringLiteral("Speech"), QStringLiteral("x"), c.progress);
        row.setPalette(light);
        row.bar()->resize(200, 6);
        EXPECT_EQ(row.bar()->grab().toImage().pixel(100, 3) & 0xFFFFFF, c.middle);
    }
    ModelProgressRow ready(QStringLiteral("Speech"), QStringLiteral("x"), progress(ModelPhase::ready()));
    ready.setPalette(light);
    ready.bar()->resize(200, 6);
    const QColor pixel = ready.bar()->grab().toImage().pixelColor(100, 3);
    EXPECT_NEAR(pixel.red(), 42, 1);
    EXPECT_NEAR(pixel.green(), 117, 1);
    EXPECT_NEAR(pixel.blue(), 186, 1);
}

TEST(ModelProgressRow, BarEasesToNewValues) {
    ui::testing::app();
    ModelProgressRow row(QStringLiteral("Cleanup"), QStringLiteral("Qwen"),
                         progress(ModelPhase::downloading(), 100, 1000));
    row.setProgress(progress(ModelPhase::downloading(), 600, 1000));
    QVariantAnimation* animation = row.bar()->valueAnimation();
    ASSERT_EQ(animation->state(), QAbstractAnimation::Running);
    EXPECT_EQ(animation->duration(), 400);
    animation->setCurrentTime(200);
    EXPECT_NEAR(row.bar()->displayedValue(), 0.1 + 0.5 * easeOut(0.5), 1e-6);
    animation->setCurrentTime(400);
    EXPECT_NEAR(row.bar()->displayedValue(), 0.6, 1e-9);
}

TEST(ModelProgressRow, IndeterminateSweepRunsOnlyWhileShown) {
    ui::testing::app();
    ModelProgressRow row(QStringLiteral("Speech"), QStringLiteral("x"), progress(ModelPhase::resolving()));
    EXPECT_NE(row.bar()->sweepAnimation()->state(), QAbstractAnimation::Running);
    row.show();
    EXPECT_EQ(row.bar()->sweepAnimation()->state(), QAbstractAnimation::Running);
    row.setProgress(progress(ModelPhase::ready()));
    EXPECT_NE(row.bar()->sweepAnimation()->state(), QAbstractAnimation::Running);
    row.setProgress(progress(ModelPhase::preparing()));
    EXPECT_EQ(row.bar()->sweepAnimation()->state(), QAbstractAnimation::Running);
    row.hide();
    EXPECT_NE(row.bar()->sweepAnimation()->state(), QAbstractAnimation::Running);
}

TEST(ModelProgressRow, TitleElidesInTheMiddleDetailAtItsEndAFailureWraps) {
    ui::testing::app();
    ModelProgressRow literal(QStringLiteral("Switching to"), QStringLiteral("model %1 %2"),
                             progress(ModelPhase::idle()));
    EXPECT_EQ(literal.titleLabel()->text(), QStringLiteral("Switching to · model %1 %2"));

    const QString name = QStringLiteral("mlx-community/a-very-long-model-name-quantised-4bit-final-tail");
    ModelProgress preparing = progress(ModelPhase::preparing());
    preparing.preparingDetail = std::string(300, 'e') + " end";
    ModelProgressRow row(QStringLiteral("Speech"), name, preparing);
    row.resize(260, row.sizeHint().height());
    row.layout()->activate();
    const QString title = row.titleLabel()->displayedLines().value(0);
    EXPECT_TRUE(title.startsWith(QStringLiteral("Speech · "))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(QStringLiteral("tail"))) << title.toStdString();
    EXPECT_TRUE(title.contains(QChar(0x2026)));
    // The phase label keeps its width; the detail is cut at its end.
    EXPECT_GE(row.phaseLabel()->width(), row.phaseLabel()->sizeHint().width());
    EXPECT_GE(row.phaseLabel()->geometry().left() - row.titleLabel()->geometry().right() - 1, 12);
    const QString detail = row.detailLabel()->displayedLines().value(0);
    EXPECT_TRUE(detail.startsWith(QStringLiteral("eee"))) << detail.toStdString();
    EXPECT_TRUE(detail.endsWith(QChar(0x2026))) << detail.toStdString();
    EXPECT_LE(row.detailLabel()->width(), 260);
    EXPECT_EQ(row.detailLabel()->height(), 13);

    // A failed load's error is never cut: it wraps, and the row grows with it.
    const std::string message = "Velto could not open the model folder because " + std::string(120, 'x') + " end";
    row.setProgress(progress(ModelPhase::failed(ModelLoadError::unknown(message))));
    row.resize(260, row.heightForWidth(260));
    row.layout()->activate();
    const QStringList lines = row.detailLabel()->displayedLines();
    EXPECT_GT(lines.size(), 2);
    EXPECT_EQ(lines.join(QString()).remove(QLatin1Char(' ')), QString::fromStdString(message).remove(QLatin1Char(' ')));
    EXPECT_GE(row.detailLabel()->height(), row.detailLabel()->heightForWidth(260));
    // Back to one line once the load runs again.
    row.setProgress(progress(ModelPhase::resolving()));
    EXPECT_FALSE(row.detailLabel()->wordWrap());
    EXPECT_EQ(row.detailLabel()->maximumHeight(), 13);
}

TEST(TickingModelProgressRow, CountsSecondsOnlyWhilePreparing) {
    ui::testing::app();
    engine::ManualScheduler time;
    ModelProgress preparing = progress(ModelPhase::preparing(), 0, 1'000'000);
    preparing.preparingDetail = "encoder";
    preparing.phaseStartedAt = time.clock().wallNow();
    const QString plain = QString::fromStdString(*preparing.detailText());

    TickingModelProgressRow row(QStringLiteral("Speech"), QStringLiteral("Parakeet"),
                                progress(ModelPhase::downloading(), 5, 10), time);
    EXPECT_FALSE(row.isTicking());
    EXPECT_EQ(time.pendingCount(), 0u);

    row.setProgress(preparing);
    EXPECT_TRUE(row.isTicking());
    time.advance(1s);
    EXPECT_EQ(row.row()->detailLabel()->text(), plain);
    time.advance(1s);
    EXPECT_EQ(row.row()->detailLabel()->text(), plain + " · 2s");
    time.advance(1s);
    EXPECT_EQ(row.row()->detailLabel()->text(), plain + " · 3s");

    // New progress inside preparing keeps the one timeline.
    row.setProgress(preparing);
    EXPECT_EQ(time.pendingCount(), 1u);

    row.setProgress(progress(ModelPhase::ready(), 0, 1'000'000));
    EXPECT_FALSE(row.isTicking());
    EXPECT_EQ(time.pendingCount(), 0u);
    time.advance(5s);
    EXPECT_EQ(row.row()->detailLabel()->text(),
              QString::fromStdString(*progress(ModelPhase::ready(), 0, 1'000'000).detailText()));
}

}  // namespace
}  // namespace velto::ui
