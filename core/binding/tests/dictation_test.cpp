// Whole dictations through the real core library with application engines.
#include <gtest/gtest.h>

#include <stdexcept>

#include "detail.h"

namespace velto_core {
namespace {

struct Recorder : StateObserver {
    std::vector<SessionState> states;
    std::size_t observersRegistered = 0;  // seen while a state arrives
    void onState(const SessionState& state) override {
        states.push_back(state);
        observersRegistered = detail::registeredCount("StateObserver");
    }
};

struct FakeStt : SttEngine {
    std::string text = "hello world";
    std::function<void()> fail;
    std::vector<float> seen;
    std::function<void()> during;
    std::string transcribe(const std::vector<float>& samples) override {
        seen = samples;
        if (during) during();
        if (fail) fail();
        return text;
    }
};

struct FakeLlm : LlmEngine {
    std::function<void()> fail;
    std::string system;
    int calls = 0;
    std::string refine(const std::string& s, const std::string& user) override {
        ++calls;
        system = s;
        if (fail) fail();
        return "Refined: " + user;
    }
};

struct FakeOutput : TextOutput {
    std::function<void()> fail;
    std::vector<std::string> inserted;
    void insert(const std::string& text) override {
        inserted.push_back(text);
        if (fail) fail();
    }
};

using States = std::vector<SessionState>;

class Dictation : public ::testing::Test {
protected:
    std::string run(bool raw = false) {
        Settings settings = defaultSettings();
        settings.rawMode = raw;
        Pipeline pipeline(stt, llm, output, ResolvedMode{"neutral", "Neutral", ToneCategory::neutral, ""}, settings, {},
                          {SnippetEntry{"my sig", "Best, Ann"}});
        session->apply(SessionEvent::startRecording());
        return pipeline.run({0.5f, -0.25f}, *session, recorder);
    }
    // New engines, observer and session for the next case of a table.
    void startAfresh() {
        stt = std::make_shared<FakeStt>();
        llm = std::make_shared<FakeLlm>();
        output = std::make_shared<FakeOutput>();
        recorder = std::make_shared<Recorder>();
        session = std::make_unique<Session>();
    }

    std::unique_ptr<Session> session = std::make_unique<Session>();
    std::shared_ptr<FakeStt> stt = std::make_shared<FakeStt>();
    std::shared_ptr<FakeLlm> llm = std::make_shared<FakeLlm>();
    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(Dictation, EachOutcomeInsertsWhatItShouldAndPassesItsStates) {
    struct Case {
        const char* label;
        std::string heard;
        bool raw;
        std::string result;
        int modelCalls;
        States states;
    };
    const Case cases[] = {
        {"clean-up on",
         "hello world",
         false,
         "Refined: hello world",
         1,
         {SessionState::transcribing(), SessionState::refining(), SessionState::inserting(), SessionState::idle()}},
        {"raw mode expands snippets without the model",
         "thanks my sig",
         true,
         "thanks Best, Ann",
         0,
         {SessionState::transcribing(), SessionState::inserting(), SessionState::idle()}},
        {"nothing alphanumeric heard",
         " . . ",
         false,
         "",
         0,
         {SessionState::transcribing(), SessionState::cancelled(), SessionState::idle()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        startAfresh();
        stt->text = c.heard;
        EXPECT_EQ(run(c.raw), c.result);
        EXPECT_EQ(stt->seen, (std::vector<float>{0.5f, -0.25f}));
        EXPECT_EQ(output->inserted, c.result.empty() ? std::vector<std::string>{} : std::vector{c.result});
        EXPECT_EQ(llm->calls, c.modelCalls);
        EXPECT_EQ(recorder->states, c.states);
        EXPECT_TRUE(session->isIdle());
    }
}

TEST_F(Dictation, EngineErrorsComeBackUnchanged) {
    struct Case {
        const char* label;
        bool raw;
        std::function<void()> arm;
        EngineError expected;
        States states;
    };
    const auto fail = [](EngineError e) { return [e] { throw e; }; };
    const Case cases[] = {
        {"transcription",
         false,
         [&] { stt->fail = fail(EngineError::Transcription("no audio")); },
         EngineError::Transcription("no audio"),
         {SessionState::transcribing(), SessionState::error("transcription failed: no audio")}},
        {"clean-up",
         false,
         [&] { llm->fail = fail(EngineError::Cleanup("Cleanup model is still loading.")); },
         EngineError::Cleanup("Cleanup model is still loading."),
         {SessionState::transcribing(), SessionState::refining(),
          SessionState::error("cleanup failed: Cleanup model is still loading.")}},
        {"insertion",
         false,
         [&] { output->fail = fail(EngineError::Insertion("secure input")); },
         EngineError::Insertion("secure input"),
         {SessionState::transcribing(), SessionState::refining(), SessionState::inserting(),
          SessionState::error("text insertion failed: secure input")}},
        {"insertion, raw",
         true,
         [&] { output->fail = fail(EngineError::Cancelled()); },
         EngineError::Cancelled(),
         {SessionState::transcribing(), SessionState::inserting(), SessionState::error("cancelled")}},
    };
    for (const auto& c : cases) {
        startAfresh();
        c.arm();
        try {
            run(c.raw);
            ADD_FAILURE() << c.label << ": expected EngineError";
        } catch (const EngineError& e) {
            EXPECT_EQ(e, c.expected) << c.label;
        }
        EXPECT_EQ(recorder->states, c.states) << c.label;
        EXPECT_EQ(session->state(), c.states.back()) << c.label;
    }
}

TEST_F(Dictation, OtherEngineFailuresBecomeCorePanic) {
    stt->fail = [] { throw std::runtime_error("model file \"x\" is corrupt"); };
    try {
        run();
        FAIL() << "expected corePanic";
    } catch (const CoreBindingError& e) {
        EXPECT_EQ(e.kind(), CoreBindingError::Case::corePanic);
        EXPECT_EQ(e.message(), "unexpected callback failure: \"model file \\\"x\\\" is corrupt\"");
        EXPECT_EQ(session->state(), SessionState::error(e.message()));
        EXPECT_EQ(recorder->states.back(), SessionState::error(e.message()));
    }
    // The application's reset brings the session back.
    EXPECT_EQ(session->apply(SessionEvent::reset()), SessionState::idle());
}

TEST_F(Dictation, OneObserverHandlePerRunAndEnginesLiveWhileThePipelineHoldsThem) {
    const std::size_t before = detail::registeredCount("StateObserver");
    std::weak_ptr<FakeStt> engine = stt;
    Settings settings = defaultSettings();
    auto pipeline =
        std::make_unique<Pipeline>(stt, llm, output, ResolvedMode{"neutral", "Neutral", ToneCategory::neutral, ""},
                                   settings, std::vector<DictionaryEntry>{}, std::vector<SnippetEntry>{});
    stt.reset();
    EXPECT_FALSE(engine.expired());  // the registry keeps it for the core
    for (int i = 0; i < 2; ++i) {
        session->apply(SessionEvent::startRecording());
        EXPECT_EQ(pipeline->run({}, *session, recorder), "Refined: hello world");
        EXPECT_EQ(recorder->observersRegistered, before + 1);
        EXPECT_EQ(detail::registeredCount("StateObserver"), before);
    }
    EXPECT_EQ(detail::registeredCount("SttEngine"), 1u);
    pipeline.reset();
    EXPECT_TRUE(engine.expired());
    EXPECT_EQ(detail::registeredCount("SttEngine"), 0u);
}

TEST_F(Dictation, ReleasingTheSessionDuringARunKeepsTheCoreSessionAlive) {
    stt->during = [this] { session.reset(); };
    EXPECT_EQ(run(), "Refined: hello world");
    EXPECT_EQ(recorder->states.back(), SessionState::idle());
}

TEST(CallbackRegistry, HandlesCountFromOnePerProtocol) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process, so that no earlier registration shifts the numbers.
    EXPECT_EXIT(
        {
            ensureCoreInitialized();
            const bool ok =
                detail::registerCallback(std::shared_ptr<SttEngine>(std::make_shared<FakeStt>())) == 1 &&
                detail::registerCallback(std::shared_ptr<StateObserver>(std::make_shared<Recorder>())) == 1 &&
                detail::registerCallback(std::shared_ptr<SttEngine>(std::make_shared<FakeStt>())) == 2;
            std::fprintf(stderr, ok ? "numbering ok\n" : "numbering wrong\n");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "numbering ok");
}

}  // namespace
}  // namespace velto_core

namespace velto_core {
namespace {

// The callback tables called directly, as the core would.
TEST(CallbackTables, OutcomesAndStaleHandles) {
    ensureCoreInitialized();
    const auto tables = detail::callbackTables();
    auto engine = std::make_shared<FakeStt>();
    const std::uint64_t handle = detail::registerCallback(std::shared_ptr<SttEngine>(engine));

    const auto transcribe = [&](CoreCallStatus& status) {
        CoreByteBuffer result{0, 0, nullptr};
        tables.stt->transcribe(handle, detail::lower(std::vector<float>{1.0f}), &result, &status);
        return detail::liftText(result);
    };
    CoreCallStatus ok = detail::freshStatus();
    EXPECT_EQ(transcribe(ok), "hello world");
    EXPECT_EQ(ok.code, 0);
    EXPECT_EQ(engine->seen, std::vector<float>{1.0f});

    engine->fail = [] { throw EngineError::Cancelled(); };
    CoreCallStatus cancelled = detail::freshStatus();
    transcribe(cancelled);
    EXPECT_EQ(cancelled.code, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(cancelled.error_buf.data, cancelled.error_buf.data + cancelled.error_buf.len),
              (std::vector<std::uint8_t>{0, 0, 0, 5}));
    detail::freeBuffer(cancelled.error_buf);

    engine->fail = [] { throw std::runtime_error("weights missing"); };
    CoreCallStatus other = detail::freshStatus();
    transcribe(other);
    EXPECT_EQ(other.code, 2);
    EXPECT_EQ(detail::liftText(other.error_buf), "weights missing");

    engine->fail = nullptr;
    tables.stt->release(handle);
    engine->seen.clear();
    CoreCallStatus stale = detail::freshStatus();
    transcribe(stale);
    EXPECT_EQ(stale.code, 2);
    EXPECT_EQ(detail::liftText(stale.error_buf), "unexpectedStaleHandle");
    EXPECT_TRUE(engine->seen.empty());  // no object was called

    ::testing::internal::CaptureStdout();
    tables.stt->release(handle);
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find("SttEngine handle " + std::to_string(handle)), std::string::npos) << line;
}

}  // namespace
}  // namespace velto_core
