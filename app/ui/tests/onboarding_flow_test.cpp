#include "onboarding_fakes.h"
#include "onboarding/onboarding_flow.h"

namespace velto::ui {
namespace {

using engine::ModelLoadError;
using engine::ModelPhase;
using Step = OnboardingFlow::Step;
using testing::progress;

TEST(OnboardingFlowRules, ButtonsByStepPermissionsAndModels) {
    const ModelPhase ready = ModelPhase::ready(), downloading = ModelPhase::downloading(), idle = ModelPhase::idle();
    const ModelPhase offline = ModelPhase::failed(ModelLoadError::offline());
    const ModelPhase cancelled = ModelPhase::failed(ModelLoadError::cancelled());
    const struct {
        Step step;
        bool mic, listen, post;
        ModelPhase stt, llm;
        bool canContinue;
        const char* title;
        bool back;
    } cases[] = {
        {Step::welcome, false, false, false, idle, idle, true, "Continue", false},
        {Step::permissions, false, false, true, idle, idle, false, "Continue", true},
        {Step::permissions, true, false, true, idle, idle, false, "Continue", true},
        {Step::permissions, false, true, false, idle, idle, false, "Continue", true},
        {Step::permissions, true, true, false, idle, idle, true, "Continue", true},
        {Step::hardware, false, false, false, downloading, idle, true, "Continue", true},
        {Step::download, true, true, true, ready, downloading, false, "Continue", true},
        {Step::download, true, true, true, downloading, ready, false, "Continue", true},
        {Step::download, true, true, true, ready, ready, true, "Continue", true},
        {Step::download, true, true, true, ready, offline, true, "Continue Without Cleanup", true},
        {Step::download, true, true, true, ready, cancelled, true, "Continue Without Cleanup", true},
        {Step::download, true, true, true, offline, ready, false, "Continue", true},
        {Step::download, true, true, true, downloading, offline, false, "Continue Without Cleanup", true},
        {Step::test, false, false, false, idle, idle, true, "Continue", true},
        {Step::done, false, false, false, idle, offline, true, "Start Dictating", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        const PermissionFlags flags{c.mic, false, c.listen, c.post};
        EXPECT_EQ(OnboardingFlow::canContinue(c.step, flags, progress(c.stt), progress(c.llm)), c.canContinue);
        EXPECT_EQ(OnboardingFlow::primaryTitle(c.step, progress(c.llm)), QString::fromUtf8(c.title));
        EXPECT_EQ(OnboardingFlow::showsBack(c.step), c.back);
    }
}

TEST(OnboardingFlowRules, StatusLine) {
    const struct {
        engine::ModelProgress stt, llm;
        bool allReady;
        const char* text;
    } cases[] = {
        {progress(ModelPhase::downloading(), 5, 10), progress(ModelPhase::downloading(), 42, 100), false,
         "Downloading model · 42%"},
        {progress(ModelPhase::downloading(), 5, 10), progress(ModelPhase::downloading(), 999, 1000), false,
         "Downloading model · 99%"},
        {progress(ModelPhase::ready()), progress(ModelPhase::downloading(), 1000, 1000), false,
         "Downloading model · 99%"},
        {progress(ModelPhase::ready()), progress(ModelPhase::preparing()), false, "Downloading model · 100%"},
        {progress(ModelPhase::ready()), progress(ModelPhase::downloading(), 500, 0), false, "Downloading model · 0%"},
        {progress(ModelPhase::ready()), progress(ModelPhase::resolving()), false, "Downloading model · 0%"},
        {progress(ModelPhase::downloading(), 5, 10), progress(ModelPhase::idle()), false, "Downloading speech model…"},
        {progress(ModelPhase::preparing()), progress(ModelPhase::ready()), false, "Downloading speech model…"},
        {progress(ModelPhase::ready()), progress(ModelPhase::ready()), true, "Models ready · offline"},
        {progress(ModelPhase::failed(ModelLoadError::offline())), progress(ModelPhase::ready()), false, ""},
        {progress(ModelPhase::idle()), progress(ModelPhase::idle()), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OnboardingFlow::statusLine(c.stt, c.llm, c.allReady), QString::fromUtf8(c.text));
    }
}

TEST(OnboardingFlowRules, MemoryInWholeGigabytes) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {{8'589'934'592ull, "8 GB"},
                 {12'884'901'888ull, "12 GB"},
                 {17'179'869'184ull, "16 GB"},
                 {13'421'772'800ull, "13 GB"},  // 12.5 GiB rounds up
                 {0, "0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(OnboardingFlow::memoryText(c.bytes), QString::fromLatin1(c.text));
}

struct Flow : testing::UiTest {
    testing::OnboardingLog log;
    engine::ManualScheduler scheduler;
    testing::FakeModels models{log};
    testing::FakeMachine machine{log};
    OnboardingSystem system = machine.system();
};

TEST_F(Flow, WalksForwardAndBackWithTheHardwareStepsCalls) {
    machine.microphone = platform::audio::MicrophoneStatus::authorized;
    machine.listen = true;
    OnboardingFlow flow(models, system, scheduler);
    int finishes = 0;
    QObject::connect(&flow, &OnboardingFlow::finishRequested, [&] { ++finishes; });
    EXPECT_EQ(flow.step(), Step::welcome);
    flow.goBack();
    EXPECT_EQ(flow.step(), Step::welcome);
    flow.advance();
    flow.advance();
    ASSERT_EQ(flow.step(), Step::hardware);
    EXPECT_TRUE(log.empty());
    flow.advance();
    EXPECT_EQ(flow.step(), Step::download);
    EXPECT_EQ(log, (testing::OnboardingLog{"checkDiskSpace 3510000000", "loadLlm"}));

    flow.advance();
    EXPECT_EQ(flow.step(), Step::download) << "a disabled primary does nothing";
    models.stt = progress(ModelPhase::ready());
    models.llm = progress(ModelPhase::failed(ModelLoadError::offline()));
    flow.advance();
    flow.advance();
    ASSERT_EQ(flow.step(), Step::done);
    flow.advance();
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(flow.step(), Step::done) << "done stays";
    log.clear();
    flow.goBack();
    EXPECT_EQ(flow.step(), Step::test);
    EXPECT_TRUE(log.empty()) << "Back cancels nothing";
}

TEST_F(Flow, ThePollEndsWithTheFlow) {
    {
        OnboardingFlow flow(models, system, scheduler);
        EXPECT_EQ(scheduler.pendingCount(), 1u);
        scheduler.advance(OnboardingFlow::pollInterval);
        EXPECT_EQ(scheduler.pendingCount(), 1u);
    }
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

}  // namespace
}  // namespace velto::ui
