// Whole dictations through the real core with the adapters over fakes.
#include "adapter_fakes.h"
#include "velto/dictation/dictation_controller.h"

#include <gtest/gtest.h>

namespace velto::engine {
namespace {

namespace pe = velto::platform;
using namespace velto_core;

struct Output : TextOutput {
    std::vector<std::string> inserted;
    void insert(const std::string& text) override { inserted.push_back(text); }
};

struct Observer : StateObserver {
    std::vector<SessionState> states;
    void onState(const SessionState& state) override { states.push_back(state); }
};

class AdapterDictation : public ::testing::Test {
protected:
    AdapterDictation() {
        speechService->next->text = "  hello world \n";
        stt->load();
        hotSwap->setInner(testing::fakeLlmEngine(runtime));
    }

    std::string run() {
        Pipeline pipeline(stt, hotSwap, output, ResolvedMode{"neutral", "Neutral", ToneCategory::neutral, ""},
                          defaultSettings(), {}, {});
        session.apply(SessionEvent::startRecording());
        return pipeline.run(std::vector<float>(16000, 0.01f), session, observer);
    }

    std::shared_ptr<testing::FakeSpeechService> speechService = std::make_shared<testing::FakeSpeechService>();
    std::shared_ptr<ParakeetSttEngine> stt = std::make_shared<ParakeetSttEngine>(speechService);
    std::shared_ptr<testing::FakeRuntime> runtime = std::make_shared<testing::FakeRuntime>();
    std::shared_ptr<HotSwapLlmEngine> hotSwap = std::make_shared<HotSwapLlmEngine>();
    std::shared_ptr<Output> output = std::make_shared<Output>();
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    Session session;
};

TEST_F(AdapterDictation, TheSpeechTextIsRefinedAndInserted) {
    runtime->answer = [](const testing::FakeRuntime::Opened&) { return "<think>\nok\n</think>\n\nHello, world."; };
    EXPECT_EQ(run(), "Hello, world.");
    EXPECT_EQ(output->inserted, std::vector<std::string>{"Hello, world."});
    EXPECT_EQ(speechService->next->sampleCounts, std::vector<std::size_t>{16000});
    ASSERT_EQ(runtime->opened.size(), 1u);
    EXPECT_NE(runtime->opened[0].user.find("hello world"), std::string::npos);
    EXPECT_FALSE(runtime->opened[0].instructions.empty());
    EXPECT_TRUE(session.isIdle());
}

TEST_F(AdapterDictation, TheWarmedInstructionsAreTheDictationsAndFollowTheSettings) {
    DictationController controller(stt, hotSwap, [] { return true; });
    Settings settings = defaultSettings();
    std::vector<DictionaryEntry> dictionary;
    controller.settingsProvider = [&] { return settings; };
    controller.dictionaryProvider = [&] { return dictionary; };
    const auto instructions = controller.cleanupInstructions();
    ASSERT_TRUE(instructions);

    // The first dictation's prompt starts with what was warmed.
    const AppContext context;
    const ModeInputs in = context.modeInputs();
    Pipeline pipeline(stt, hotSwap, output, resolveMode(in.bundleId, in.quickModeId, in.overrides, in.customModes),
                      settings, dictionary, {});
    session.apply(SessionEvent::startRecording());
    pipeline.run(std::vector<float>(16000, 0.01f), session, observer);
    ASSERT_EQ(runtime->opened.size(), 1u);
    EXPECT_EQ(runtime->opened[0].instructions, *instructions);

    dictionary.push_back(DictionaryEntry("Velto", {}));
    const auto changed = controller.cleanupInstructions();
    ASSERT_TRUE(changed);
    EXPECT_NE(*changed, *instructions);
    EXPECT_NE(changed->find("Velto"), std::string::npos);
    settings.rawMode = true;
    EXPECT_EQ(controller.cleanupInstructions(), std::nullopt);
}

TEST_F(AdapterDictation, ARuntimeFailureReachesTheApplicationAsCorePanic) {
    runtime->answer = [](const testing::FakeRuntime::Opened&) -> std::string {
        pe::raise(pe::make_error(pe::domain::runtime, 5, "generation failed"));
    };
    try {
        run();
        FAIL() << "expected corePanic";
    } catch (const CoreBindingError& e) {
        EXPECT_EQ(e.kind(), CoreBindingError::Case::corePanic);
        EXPECT_NE(e.message().find("generation failed"), std::string::npos) << e.message();
        EXPECT_EQ(session.state(), SessionState::error(e.message()));
    }
    EXPECT_TRUE(output->inserted.empty());
}

TEST_F(AdapterDictation, AnUnloadedSpeechEngineFailsTheRunWithItsEngineError) {
    stt = std::make_shared<ParakeetSttEngine>(speechService);
    try {
        run();
        FAIL() << "expected the transcription error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e, EngineError::Transcription("Speech model is still loading."));
    }
    EXPECT_EQ(runtime->sessions(), 0u);
}

}  // namespace
}  // namespace velto::engine
