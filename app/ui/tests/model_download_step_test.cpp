#include "onboarding_fakes.h"
#include "onboarding/model_download_step_view.h"
#include "widgets/model_progress_row.h"

#include "model_fakes.h"
#include "velto/design/styled_label.h"
#include "velto/engine/model_cache.h"
#include "velto/models/model_manager.h"

#include <QFile>
#include <QPushButton>

#include <filesystem>

namespace velto::ui {
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using testing::progress;

struct DownloadStep : testing::OnboardingTest {
    bool shown(ModelDownloadStepView& view, const char* name) {
        auto* w = view.findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w && !w->isHidden();
    }
};

TEST_F(DownloadStep, StartDownloadsChecksTheSpeechModelThenBoth) {
    ModelDownloadStepView view(models, store, system, scheduler);
    EXPECT_TRUE(log.empty()) << "building the view starts nothing";
    view.startDownloads();
    EXPECT_EQ(log,
              (testing::OnboardingLog{"checkDiskSpace 2510000000", "loadStt", "checkDiskSpace 3510000000", "loadLlm"}));
}

TEST_F(DownloadStep, TryAgainOnlyUnderARowThatFailedForAnyReasonButACancel) {
    const struct {
        const char* name;
        ModelPhase stt, llm;
        bool sttRetry, llmRetry;
    } cases[] = {
        {"speech offline", ModelPhase::failed(ModelLoadError::offline()), ModelPhase::downloading(), true, false},
        {"clean-up rate limited", ModelPhase::ready(), ModelPhase::failed(ModelLoadError::rateLimited()), false, true},
        {"clean-up damaged", ModelPhase::ready(), ModelPhase::failed(ModelLoadError::corruptArtifact()), false, true},
        {"speech disk full", ModelPhase::failed(ModelLoadError::diskFull(5)), ModelPhase::idle(), true, false},
        {"speech unknown", ModelPhase::failed(ModelLoadError::unknown("x")), ModelPhase::ready(), true, false},
        {"clean-up cancelled", ModelPhase::ready(), ModelPhase::failed(ModelLoadError::cancelled()), false, false},
        {"speech cancelled", ModelPhase::failed(ModelLoadError::cancelled()), ModelPhase::ready(), false, false},
        {"both downloading", ModelPhase::downloading(), ModelPhase::downloading(), false, false},
    };
    ModelDownloadStepView view(models, store, system, scheduler);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models.stt = progress(c.stt);
        models.llm = progress(c.llm);
        models.publish();
        EXPECT_EQ(shown(view, "speechTryAgain"), c.sttRetry);
        EXPECT_EQ(shown(view, "cleanupTryAgain"), c.llmRetry);
    }
    models.stt = progress(ModelPhase::failed(ModelLoadError::offline()));
    models.llm = progress(ModelPhase::failed(ModelLoadError::offline()));
    models.publish();
    log.clear();
    view.findChild<QPushButton*>(QStringLiteral("speechTryAgain"))->click();
    view.findChild<QPushButton*>(QStringLiteral("cleanupTryAgain"))->click();
    EXPECT_EQ(log, (testing::OnboardingLog{"retryStt", "retryLlm"}));
}

TEST_F(DownloadStep, ThePreparingNoteShowsOnceWhileEitherModelIsPrepared) {
    ModelDownloadStepView view(models, store, system, scheduler);
    const struct {
        ModelPhase stt, llm;
        bool note;
    } cases[] = {
        {ModelPhase::preparing(), ModelPhase::preparing(), true},
        {ModelPhase::ready(), ModelPhase::preparing(), true},
        {ModelPhase::preparing(), ModelPhase::downloading(), true},
        {ModelPhase::ready(), ModelPhase::ready(), false},
    };
    for (const auto& c : cases) {
        models.stt = progress(c.stt);
        models.llm = progress(c.llm);
        models.publish();
        EXPECT_EQ(view.isCompiling(), c.note);
        EXPECT_EQ(shown(view, "preparingNote"), c.note);
    }
    EXPECT_EQ(view.findChildren<design::StyledLabel*>(QStringLiteral("preparingNote")).size(), 1);
}

TEST_F(DownloadStep, TheDiskCardCarriesItsRemedies) {
    ModelDownloadStepView view(models, store, system, scheduler);
    EXPECT_FALSE(shown(view, "diskCard"));
    models.shortfall = 1'250'000'000;
    models.publish();
    ASSERT_TRUE(shown(view, "diskCard"));
    EXPECT_EQ(view.findChild<design::StyledLabel*>(QStringLiteral("diskText"))->text(),
              QStringLiteral("Free up about 1.25 GB on this computer, then try again."));
    log.clear();
    view.findChild<QPushButton*>(QStringLiteral("openStorageSettings"))->click();
    view.findChild<QPushButton*>(QStringLiteral("diskTryAgain"))->click();
    EXPECT_EQ(log,
              (testing::OnboardingLog{"open x-apple.systempreferences:com.apple.settings.Storage",
                                      "checkDiskSpace 2510000000", "loadStt", "checkDiskSpace 3510000000", "loadLlm"}));
}

// The engine's own manager behind the seam: the checks count only what is
// not on the disk yet, so two ready models need no room at all.
TEST_F(DownloadStep, TheDiskChecksCountOnlyWhatIsStillMissing) {
    auto engines = std::make_shared<test::FakeEngines>();
    engines->hubRoot = dir.path().toStdString();
    const auto blobs = engines->hubRoot / engine::repositoryFolderName("mlx-community/Qwen3-1.7B-4bit") / "blobs";
    std::filesystem::create_directories(blobs);
    QFile partial(QString::fromStdString((blobs / "0123abcd.incomplete").string()));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(QByteArray(1 << 20, 'x'));
    partial.close();
    const std::int64_t held = *engine::allocatedSize(blobs);

    engine::ModelManager manager("mlx-community/Qwen3-1.7B-4bit", engines);
    manager.expectedSttBytes = 2'000'000'000;
    manager.expectedLlmBytes = 3'000'000;
    manager.loadStt();
    engines->speech.succeed();
    test::settle(engines->speech);
    ManagerModels seam(manager);
    ModelDownloadStepView view(seam, store, system, scheduler);

    // The speech model is ready, a third of the clean-up model has arrived.
    engines->freeSpace = 1'000'000;
    view.startDownloads();
    ASSERT_TRUE(shown(view, "diskCard"));
    EXPECT_EQ(manager.diskShortfall(), std::int64_t(double(3'000'000 - held) * 1.15) - 1'000'000);

    ASSERT_EQ(engines->made.size(), 1u);
    engines->made[0]->script.succeed();
    test::settle(engines->made[0]->script);
    ASSERT_TRUE(manager.allModelsReady());
    engines->freeSpace = 1;
    view.findChild<QPushButton*>(QStringLiteral("diskTryAgain"))->click();
    EXPECT_FALSE(shown(view, "diskCard")) << "nothing left to fetch";
    EXPECT_EQ(engines->made.size(), 1u) << "nothing restarts";
}

TEST_F(DownloadStep, AFailedRowShowsItsWholeErrorInTheWindow) {
    const ModelLoadError errors[] = {
        ModelLoadError::diskFull(1'250'000'000),
        ModelLoadError::diskFull(0),
        ModelLoadError::offline(),
        ModelLoadError::rateLimited(),
        ModelLoadError::corruptArtifact(),
        ModelLoadError::cancelled(),
        ModelLoadError::unknown("The model's weights file ends before the last tensor it names, so it cannot be "
                                "read. Delete the model in Settings and download it again."),
    };
    for (const ModelLoadError& error : errors) {
        SCOPED_TRACE(error.text());
        models.stt = progress(ModelPhase::ready());
        models.llm = progress(ModelPhase::failed(error));
        const auto* detail = openAt(OnboardingFlow::Step::download)
                                 .findChild<TickingModelProgressRow*>(QStringLiteral("cleanupRow"))
                                 ->row()
                                 ->detailLabel();
        EXPECT_EQ(detail->displayedLines().join(QLatin1Char(' ')), QString::fromStdString(error.text()));
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
    }
}

TEST_F(DownloadStep, Renderings) {
    const auto downloading = [](std::int64_t done) { return progress(ModelPhase::downloading(), done, 1'000'000'000); };
    const struct {
        const char* name;
        engine::ModelProgress stt, llm;
        std::optional<std::int64_t> shortfall;
    } cases[] = {
        {"resolving", progress(ModelPhase::resolving()), progress(ModelPhase::resolving()), {}},
        {"downloading-42", progress(ModelPhase::ready(), 0, 2'510'000'000), downloading(420'000'000), {}},
        {"speech-failed", progress(ModelPhase::failed(ModelLoadError::offline())), downloading(100'000'000), {}},
        {"cleanup-cancelled",
         progress(ModelPhase::ready(), 0, 2'510'000'000),
         progress(ModelPhase::failed(ModelLoadError::cancelled())),
         {}},
        {"disk-card", progress(ModelPhase::idle()), progress(ModelPhase::idle()), 1'250'000'000},
        {"preparing",
         progress(ModelPhase::preparing(), 0, 2'510'000'000),
         progress(ModelPhase::preparing(), 0, 1'000'000'000),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models.stt = c.stt;
        models.llm = c.llm;
        // Preparing counts its seconds from here.
        models.stt.phaseStartedAt = models.llm.phaseStartedAt = scheduler.clock().wallNow();
        models.shortfall = c.shortfall;
        openAt(OnboardingFlow::Step::download);
        testing::expectMatchesReference(*window, QStringLiteral("onboarding/download-") + QString::fromLatin1(c.name));
    }
}

}  // namespace
}  // namespace velto::ui
