#include "model_fakes.h"
#include "qt_env.h"

#include "velto/engine/model_cache.h"

#include <gtest/gtest.h>

#include <thread>

namespace velto::test {
namespace {

using K = ModelPhase::Kind;
using Level = LogSink::Level;

platform::Error offlineError() { return platform::network_error(platform::NetworkCode::NotConnected, "offline"); }

class ModelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        manager.onLlmActiveChanged = [this](const std::string& id) { notified.push_back(id); };
        manager.expectedLlmBytes = 1000;
        manager.expectedSttBytes = 500;
    }

    FakeCandidate& candidate(std::size_t i) {
        EXPECT_TRUE(waitFor([&] { return engines->made.size() > i && engines->made[i]->script.started(); }));
        return *engines->made.at(i);
    }

    // The clean-up model "A" loaded from the cache.
    void readyLlm() {
        engines->cachedLlms.insert("A");
        manager.loadLlm();
        candidate(0).script.succeed();
        ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::ready; }));
    }

    std::vector<std::string> logLines(Level level) const {
        std::vector<std::string> out;
        for (const auto& line : log.lines)
            if (line.level == level) out.push_back(line.text);
        return out;
    }

    std::shared_ptr<FakeEngines> engines = std::make_shared<FakeEngines>();
    ManualScheduler scheduler;
    CapturingLog log;
    ModelManager manager{"A", engines, scheduler, log};
    std::vector<std::string> notified;
};

TEST_F(ModelManagerTest, CachedCleanupLoadInstallsTheEngineAndLaterLoadsDoNothing) {
    EXPECT_EQ(manager.llmProgress().phase.kind, K::idle);
    EXPECT_EQ(manager.llmProgress().totalBytes, 0);
    engines->cachedLlms.insert("A");
    manager.loadLlm();
    EXPECT_EQ(manager.llmProgress().phase.kind, K::preparing);
    EXPECT_EQ(manager.llmProgress().totalBytes, 1000);
    auto& a = candidate(0);
    a.script.event(ModelLoadEvent::preparing("Loading weights", 1, 2));
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().preparingDetail.has_value(); }));
    a.script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::ready; }));
    EXPECT_EQ(engines->installed, std::vector<std::string>{"A"});
    EXPECT_FALSE(manager.llmProgress().preparingDetail);
    EXPECT_EQ(manager.llmProgress().preparingIndex, 1);  // kept on success

    manager.loadLlm();
    manager.retryLlm();
    EXPECT_EQ(engines->made.size(), 1u);
    EXPECT_TRUE(notified.empty());
}

TEST_F(ModelManagerTest, SwitchToTheActiveModelWithoutASwitchDoesNothing) {
    readyLlm();
    manager.switchLlm("A");
    EXPECT_FALSE(manager.llmSwitch());
    EXPECT_EQ(manager.swapGeneration(), 0);
    EXPECT_TRUE(notified.empty());
}

TEST_F(ModelManagerTest, BackgroundSwitchSwapsKeepsProgressReadyAndLogsOnce) {
    readyLlm();
    engines->cachedLlms.insert("B");
    manager.switchLlm("B");
    ASSERT_TRUE(manager.llmSwitch());
    EXPECT_EQ(manager.llmSwitch()->targetModelId, "B");
    EXPECT_EQ(manager.llmSwitch()->progress.phase.kind, K::preparing);
    EXPECT_EQ(manager.llmSwitch()->progress.totalBytes, 0);
    EXPECT_EQ(manager.activeLlmId(), "A");  // the current model serves until the swap

    candidate(1).script.succeed();
    ASSERT_TRUE(waitFor([&] { return !manager.llmSwitch(); }));
    EXPECT_EQ(engines->installed, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(manager.activeLlmId(), "B");
    EXPECT_EQ(notified, std::vector<std::string>{"B"});
    EXPECT_EQ(manager.llmProgress().phase.kind, K::ready);
    EXPECT_EQ(logLines(Level::info), std::vector<std::string>{"models: llm swapped → B"});
}

TEST_F(ModelManagerTest, SwitchBackToTheActiveModelCancelsTheSwitchInFlight) {
    readyLlm();
    manager.switchLlm("B");
    auto& b = candidate(1);
    manager.switchLlm("A");
    EXPECT_FALSE(manager.llmSwitch());
    b.script.succeed();
    settle(b.script);
    EXPECT_EQ(engines->installed, std::vector<std::string>{"A"});
    EXPECT_EQ(manager.activeLlmId(), "A");
    EXPECT_TRUE(notified.empty());
    EXPECT_TRUE(logLines(Level::info).empty());
}

// Cancel stops the switch's transfer, not only its result.
TEST_F(ModelManagerTest, CancellingASwitchStopsItsDownload) {
    readyLlm();
    manager.switchLlm("B");
    auto& b = candidate(1);
    b.script.event(ModelLoadEvent::bytes(10, 100));
    manager.cancelSwitch();
    EXPECT_FALSE(manager.llmSwitch());
    ASSERT_TRUE(waitFor([&] { return b.script.sawCancel(); }));
    settle(b.script);
    EXPECT_FALSE(manager.llmSwitch()) << "a cancelled switch shows no failure";
    EXPECT_EQ(engines->installed, std::vector<std::string>{"A"});
    EXPECT_EQ(manager.activeLlmId(), "A");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ModelManagerTest, TwoQuickTierChangesInstallOnlyTheSecond) {
    readyLlm();
    manager.switchLlm("B");
    auto& b = candidate(1);
    manager.switchLlm("C");
    auto& c = candidate(2);
    EXPECT_EQ(manager.llmSwitch()->targetModelId, "C");

    c.script.succeed();
    ASSERT_TRUE(waitFor([&] { return !manager.llmSwitch(); }));
    // The first finishes last, as a success and then as a failure would:
    // it neither swaps nor reports.
    b.script.succeed();
    settle(b.script);
    EXPECT_EQ(engines->installed, (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(manager.activeLlmId(), "C");
    EXPECT_EQ(notified, std::vector<std::string>{"C"});
    EXPECT_EQ(logLines(Level::info), std::vector<std::string>{"models: llm swapped → C"});
    EXPECT_FALSE(manager.llmSwitch());
}

TEST_F(ModelManagerTest, StaleSwitchFailureDoesNotReport) {
    readyLlm();
    manager.switchLlm("B");
    auto& b = candidate(1);
    manager.switchLlm("C");
    b.script.fail(offlineError());
    settle(b.script);
    ASSERT_TRUE(manager.llmSwitch());
    EXPECT_EQ(manager.llmSwitch()->targetModelId, "C");
    EXPECT_NE(manager.llmSwitch()->progress.phase.kind, K::failed);
    EXPECT_TRUE(logLines(Level::error).empty());
}

TEST_F(ModelManagerTest, FailedSwitchStaysVisibleAndRetryStartsOver) {
    readyLlm();
    manager.switchLlm("B");
    candidate(1).script.fail(offlineError());
    ASSERT_TRUE(waitFor([&] { return manager.llmSwitch() && manager.llmSwitch()->progress.phase.kind == K::failed; }));
    EXPECT_EQ(manager.llmSwitch()->progress.phase.error, ModelLoadError::offline());
    EXPECT_EQ(logLines(Level::error), std::vector<std::string>{"models: model load failed: offline"});
    const int generation = manager.swapGeneration();

    manager.retrySwitch();
    EXPECT_EQ(manager.swapGeneration(), generation + 1);
    EXPECT_EQ(manager.llmSwitch()->progress.phase.kind, K::resolving);
    candidate(2).script.succeed();
    ASSERT_TRUE(waitFor([&] { return !manager.llmSwitch(); }));
    EXPECT_EQ(manager.activeLlmId(), "B");
}

// A cancelled clean-up load or switch changes no progress and is not logged,
// whatever cancelled it.
TEST_F(ModelManagerTest, ACancelledCleanupLoadChangesNoProgressAndLogsNothing) {
    manager.loadLlm();
    auto& a = candidate(0);
    a.script.event(ModelLoadEvent::bytes(10, 100));
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::downloading; }));
    const ModelProgress loading = manager.llmProgress();
    a.script.fail(platform::cancellation_error());
    settle(a.script);
    EXPECT_EQ(manager.llmProgress(), loading);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ModelManagerTest, ACancelledSwitchLoadChangesNoProgressAndLogsNothing) {
    readyLlm();
    manager.switchLlm("B");
    auto& b = candidate(1);
    b.script.event(ModelLoadEvent::bytes(10, 100));
    ASSERT_TRUE(waitFor([&] { return manager.llmSwitch() && manager.llmSwitch()->progress.completedBytes == 10; }));
    const ModelManager::LlmSwitch switching = *manager.llmSwitch();
    const ModelProgress active = manager.llmProgress();
    b.script.fail(platform::cancellation_error());
    settle(b.script);
    ASSERT_TRUE(manager.llmSwitch());
    EXPECT_EQ(*manager.llmSwitch(), switching);
    EXPECT_EQ(manager.llmProgress(), active);
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ModelManagerTest, SwitchesWhilePreparingKeepTheLastAndApplyItAfterTheLoad) {
    engines->cachedLlms = {"A", "C"};
    manager.loadLlm();
    auto& a = candidate(0);
    manager.switchLlm("B");
    manager.switchLlm("C");
    EXPECT_EQ(manager.pendingLlmId(), "C");
    EXPECT_EQ(manager.activeLlmId(), "A");
    EXPECT_TRUE(notified.empty());

    a.script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.llmSwitch().has_value(); }));
    EXPECT_EQ(manager.llmSwitch()->targetModelId, "C");
    EXPECT_FALSE(manager.pendingLlmId());
    candidate(1).script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.activeLlmId() == "C"; }));
    EXPECT_EQ(engines->made.size(), 2u);  // B was never made
    EXPECT_EQ(notified, std::vector<std::string>{"C"});
}

TEST_F(ModelManagerTest, BackToTheModelStillLoadingDropsTheOtherRequest) {
    engines->cachedLlms = {"A", "B"};
    manager.loadLlm();
    auto& a = candidate(0);
    manager.switchLlm("B");
    EXPECT_EQ(manager.pendingLlmId(), "B");
    manager.switchLlm("A");
    EXPECT_FALSE(manager.pendingLlmId());

    a.script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::ready; }));
    EXPECT_FALSE(manager.llmSwitch());
    EXPECT_EQ(manager.activeLlmId(), "A");
    EXPECT_EQ(engines->made.size(), 1u);  // B was never made
    EXPECT_TRUE(notified.empty());
}

TEST_F(ModelManagerTest, SwitchWhileDownloadingCancelsAndRestartsAtOnce) {
    manager.loadLlm();  // "A" is not cached
    EXPECT_EQ(manager.llmProgress().phase.kind, K::resolving);
    auto& a = candidate(0);
    a.script.event(ModelLoadEvent::bytes(10, 100));
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::downloading; }));

    manager.switchLlm("B");
    EXPECT_EQ(manager.activeLlmId(), "B");
    EXPECT_EQ(notified, std::vector<std::string>{"B"});
    EXPECT_EQ(manager.llmProgress().phase.kind, K::resolving);
    EXPECT_EQ(manager.llmProgress().completedBytes, 0);
    auto& b = candidate(1);
    EXPECT_EQ(b.id, "B");
    // The cancellation reaches the running load, whose end changes nothing.
    ASSERT_TRUE(waitFor([&] { return a.script.sawCancel(); }));
    settle(a.script);
    EXPECT_EQ(manager.llmProgress().phase.kind, K::resolving);
    EXPECT_TRUE(log.lines.empty());

    b.script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::ready; }));
    EXPECT_EQ(engines->installed, std::vector<std::string>{"B"});
    EXPECT_EQ(notified, std::vector<std::string>{"B"});
}

TEST_F(ModelManagerTest, SupersededLoadThatStillSucceedsIsIgnored) {
    manager.loadLlm();
    auto& a = candidate(0);
    a.script.succeed();
    // The load has ended but its completion has not run yet.
    while (!a.script.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    manager.switchLlm("B");
    settle(a.script);
    EXPECT_TRUE(engines->installed.empty());
    EXPECT_EQ(manager.llmProgress().phase.kind, K::resolving);

    candidate(1).script.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::ready; }));
    EXPECT_EQ(engines->installed, std::vector<std::string>{"B"});
}

TEST_F(ModelManagerTest, SwitchWhileFailedRestartsAndWhileIdleOnlyRecords) {
    manager.switchLlm("B");
    EXPECT_EQ(manager.activeLlmId(), "B");
    EXPECT_EQ(notified, std::vector<std::string>{"B"});
    EXPECT_TRUE(engines->made.empty());
    EXPECT_EQ(manager.llmProgress().phase.kind, K::idle);

    manager.loadLlm();
    candidate(0).script.fail(offlineError());
    ASSERT_TRUE(waitFor([&] { return manager.llmProgress().phase.kind == K::failed; }));
    manager.switchLlm("C");
    EXPECT_EQ(notified, (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(candidate(1).id, "C");
    EXPECT_EQ(manager.llmProgress().phase.kind, K::resolving);
}

TEST_F(ModelManagerTest, SpeechFailureIsRecordedLoggedAndRetried) {
    engines->speechCached = false;
    manager.loadStt();
    EXPECT_EQ(manager.sttProgress().phase.kind, K::resolving);
    EXPECT_EQ(manager.sttProgress().totalBytes, 500);
    ASSERT_TRUE(waitFor([&] { return engines->speech.started(); }));
    engines->speech.fail(platform::posix_error(ENOSPC, "disk full"));
    ASSERT_TRUE(waitFor([&] { return manager.sttProgress().phase.kind == K::failed; }));
    const auto error = *manager.sttProgress().phase.error;
    EXPECT_EQ(error.kind, ModelLoadError::Kind::diskFull);
    EXPECT_EQ(logLines(Level::error),
              std::vector<std::string>{"models: model load failed: " + ModelManager::plainText(error)});
    EXPECT_FALSE(manager.allModelsReady());

    engines->speechCached = true;
    manager.retryStt();
    EXPECT_EQ(manager.sttProgress().phase.kind, K::preparing);
    engines->speech.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.sttProgress().phase.kind == K::ready; }));
    readyLlm();
    EXPECT_TRUE(manager.allModelsReady());
}

TEST(ModelManagerText, PlainFormOfErrors) {
    EXPECT_EQ(ModelManager::plainText(ModelLoadError::diskFull(5)), "diskFull(neededBytes: 5)");
    EXPECT_EQ(ModelManager::plainText(ModelLoadError::unknown("boom")), "unknown(message: boom)");
    EXPECT_EQ(ModelManager::plainText(ModelLoadError::rateLimited()), "rateLimited");
    EXPECT_EQ(ModelManager::plainText(ModelLoadError::corruptArtifact()), "corruptArtifact");
}

TEST_F(ModelManagerTest, DiskSpaceCheckWithMargin) {
    struct Case {
        std::int64_t required;
        std::optional<std::int64_t> free;
        bool enough;
        std::optional<std::int64_t> shortfall;
    };
    const Case cases[] = {
        {0, 10, true, std::nullopt},
        {1'000'000'000, 1'100'000'000, false, 50'000'000},
        {100, 113, false, 1},
        {100, 114, true, std::nullopt},
        {1'490'000'000, 1'713'499'998, false, 1},
        {1'490'000'000, 1'713'499'999, true, std::nullopt},
        {1'000, std::nullopt, true, std::nullopt},
    };
    int changes = 0;
    QObject::connect(&manager, &ModelManager::diskShortfallChanged, [&] { ++changes; });
    for (const auto& c : cases) {
        engines->freeSpace = 1;  // leaves a shortfall from the row before
        manager.checkDiskSpace(1'000);
        engines->freeSpace = c.free;
        EXPECT_EQ(manager.checkDiskSpace(c.required), c.enough) << c.required;
        EXPECT_EQ(manager.diskShortfall(), c.shortfall) << c.required;
    }
    EXPECT_EQ(changes, 2 * static_cast<int>(std::size(cases)));
}

// A disk check needs only what is not on the disk yet: nothing for a ready
// model, the rest of a partial download, nothing once the files are there.
TEST_F(ModelManagerTest, MissingBytesCountOnlyWhatIsNotOnDiskYet) {
    TempDir speech, hub;
    engines->speechDir = speech.path() / "parakeet";
    engines->hubRoot = hub.path();
    const auto blobs = hub.path() / repositoryFolderName("A") / "blobs";
    manager.expectedSttBytes = 1'000'000;
    manager.expectedLlmBytes = 2'000'000;
    EXPECT_EQ(manager.missingSttBytes(), 1'000'000) << "no folder yet";
    EXPECT_EQ(manager.missingLlmBytes(), 2'000'000);

    std::filesystem::create_directories(engines->speechDir);
    std::filesystem::create_directories(blobs);
    writeFile(engines->speechDir / "encoder.safetensors", std::string(256 * 1024, 'x'));
    writeFile(blobs / "0123abcd.incomplete", std::string(512 * 1024, 'x'));
    const std::int64_t speechHeld = *allocatedSize(engines->speechDir), llmHeld = *allocatedSize(blobs);
    ASSERT_GE(speechHeld, 256 * 1024);
    EXPECT_EQ(manager.missingSttBytes(), 1'000'000 - speechHeld);
    EXPECT_EQ(manager.missingLlmBytes(), 2'000'000 - llmHeld);

    manager.expectedSttBytes = speechHeld - 1;
    EXPECT_EQ(manager.missingSttBytes(), 0) << "more on disk than expected";

    manager.expectedSttBytes = 1'000'000;
    engines->speechCached = true;
    manager.loadStt();
    engines->speech.succeed();
    ASSERT_TRUE(waitFor([&] { return manager.sttProgress().phase.kind == K::ready; }));
    readyLlm();
    EXPECT_EQ(manager.missingSttBytes(), 0);
    EXPECT_EQ(manager.missingLlmBytes(), 0);
    engines->freeSpace = 1;
    EXPECT_TRUE(manager.checkDiskSpace(manager.missingSttBytes() + manager.missingLlmBytes()));
    EXPECT_EQ(manager.diskShortfall(), std::nullopt) << "both ready: nothing to fit";
}

// Each switch stops only the sampler it started.
TEST_F(ModelManagerTest, StaleSwitchLeavesTheNewerSamplerRunning) {
    TempDir hub;
    engines->hubRoot = hub.path();
    const auto blobs = hub.path() / repositoryFolderName("o/c") / "blobs";
    std::filesystem::create_directories(blobs);
    writeFile(blobs / "part1", std::string(64 * 1024, 'x'));
    readyLlm();
    manager.switchLlm("o/b");
    auto& b = candidate(1);
    manager.switchLlm("o/c");
    ASSERT_TRUE(waitFor([&] { return manager.llmSwitch()->progress.completedBytes > 0; }));
    const auto first = manager.llmSwitch()->progress.completedBytes;

    b.script.succeed();
    settle(b.script);
    writeFile(blobs / "part2", std::string(256 * 1024, 'y'));
    scheduler.advance(DiskProgressSampler::interval);
    EXPECT_TRUE(waitFor([&] { return manager.llmSwitch()->progress.completedBytes > first; }));
    EXPECT_EQ(manager.llmSwitch()->progress.phase.kind, K::downloading);
}

TEST_F(ModelManagerTest, SwitchToACachedModelStopsTheReplacedSwitchSampler) {
    TempDir hub;
    engines->hubRoot = hub.path();
    std::filesystem::create_directories(hub.path() / repositoryFolderName("o/b") / "blobs");
    readyLlm();
    manager.switchLlm("o/b");
    ASSERT_TRUE(waitFor([&] { return scheduler.pendingCount() == 1; }));  // the next measurement
    engines->cachedLlms.insert("C");
    manager.switchLlm("C");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
    EXPECT_EQ(manager.llmSwitch()->progress.phase.kind, K::preparing);
}

TEST(ModelManagerLifetime, DestroyingTheManagerCancelsRunningLoads) {
    ensureApp();
    auto engines = std::make_shared<FakeEngines>();
    ManualScheduler scheduler;
    CapturingLog log;
    std::shared_ptr<FakeCandidate> a;
    {
        ModelManager manager("A", engines, scheduler, log);
        manager.loadStt();
        manager.loadLlm();
        ASSERT_TRUE(waitFor(
            [&] { return engines->speech.started() && !engines->made.empty() && engines->made[0]->script.started(); }));
        a = engines->made[0];
    }
    EXPECT_TRUE(waitFor([&] { return a->script.sawCancel() && engines->speech.sawCancel(); }));
    settle(a->script);
    settle(engines->speech);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace velto::test
