#include "velto/core/pipeline.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>

#include "velto/core/prompt.h"

namespace {

using namespace velto::core;
using namespace velto::core::pipeline;
using session::Session;
using Kind = SessionState::Kind;

// Records every call in one shared log; each engine can be told what to
// answer or what to throw.
struct Log {
    std::vector<std::string> calls;
    std::vector<SessionState> states;
};

struct FakeStt : SttEngine {
    Log& log;
    std::string transcript;
    std::exception_ptr failure;
    std::vector<float> received;
    FakeStt(Log& l, std::string t) : log(l), transcript(std::move(t)) {}
    std::string transcribe(std::vector<float> samples) override {
        log.calls.push_back("transcribe");
        received = std::move(samples);
        if (failure) std::rethrow_exception(failure);
        return transcript;
    }
};

struct FakeLlm : LlmEngine {
    Log& log;
    std::function<std::string(const std::string&)> answer = [](const std::string& user) { return user; };
    std::exception_ptr failure;
    CleanupPrompt received;
    explicit FakeLlm(Log& l) : log(l) {}
    std::string refine(std::string system, std::string user) override {
        log.calls.push_back("refine");
        received = {system, user};
        if (failure) std::rethrow_exception(failure);
        return answer(user);
    }
};

struct FakeOutput : TextOutput {
    Log& log;
    std::exception_ptr failure;
    explicit FakeOutput(Log& l) : log(l) {}
    void insert(std::string text) override {
        log.calls.push_back("insert:" + text);
        if (failure) std::rethrow_exception(failure);
    }
};

struct FakeObserver : StateObserver {
    Log& log;
    std::function<void(const SessionState&)> hook;
    explicit FakeObserver(Log& l) : log(l) {}
    void on_state(SessionState state) override {
        log.states.push_back(state);
        if (hook) hook(state);
    }
};

struct Harness {
    Log log;
    std::shared_ptr<FakeStt> stt;
    std::shared_ptr<FakeLlm> llm = std::make_shared<FakeLlm>(log);
    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>(log);
    std::shared_ptr<FakeObserver> observer = std::make_shared<FakeObserver>(log);
    std::shared_ptr<Session> session = Session::create();
    ResolvedMode mode{"casual", "Casual", ToneCategory::Casual, "Keep it light."};
    Settings settings;
    std::vector<DictionaryEntry> dictionary;
    std::vector<SnippetEntry> snippets;

    explicit Harness(std::string transcript) : stt(std::make_shared<FakeStt>(log, std::move(transcript))) {
        settings.language = "en-US";
        session->apply(SessionEvent::start_recording());
    }

    RunResult run(std::vector<float> samples = {0.25f, -0.5f}) {
        const Pipeline pipeline(stt, llm, output, mode, settings, dictionary, snippets);
        return pipeline.run(std::move(samples), session, observer);
    }

    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& s : log.states) out.push_back(s.kind);
        return out;
    }
};

enum class Failing { None, Stt, Llm, Output };

TEST(Pipeline, OutcomeTable) {
    struct Case {
        const char* name;
        std::string transcript;
        bool raw;
        Failing failing;
        std::vector<Kind> states;
        std::vector<std::string> calls;
    };
    const auto err = EngineError::cleanup("m");
    const Case cases[] = {
        {"clean-up on",
         "hello world",
         false,
         Failing::None,
         {Kind::Transcribing, Kind::Refining, Kind::Inserting, Kind::Idle},
         {"transcribe", "refine", "insert:hello world"}},
        {"raw mode",
         "hello world",
         true,
         Failing::None,
         {Kind::Transcribing, Kind::Inserting, Kind::Idle},
         {"transcribe", "insert:hello world"}},
        {"nothing alphanumeric",
         " . .  ...",
         false,
         Failing::None,
         {Kind::Transcribing, Kind::Cancelled, Kind::Idle},
         {"transcribe"}},
        {"command words only",
         "period comma",
         false,
         Failing::None,
         {Kind::Transcribing, Kind::Cancelled, Kind::Idle},
         {"transcribe"}},
        {"transcription failed", "x", false, Failing::Stt, {Kind::Transcribing, Kind::Error}, {"transcribe"}},
        {"clean-up failed",
         "x",
         false,
         Failing::Llm,
         {Kind::Transcribing, Kind::Refining, Kind::Error},
         {"transcribe", "refine"}},
        {"insertion failed, clean-up on",
         "x",
         false,
         Failing::Output,
         {Kind::Transcribing, Kind::Refining, Kind::Inserting, Kind::Error},
         {"transcribe", "refine", "insert:x"}},
        {"insertion failed, raw",
         "x",
         true,
         Failing::Output,
         {Kind::Transcribing, Kind::Inserting, Kind::Error},
         {"transcribe", "insert:x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h(c.transcript);
        h.settings.raw_mode = c.raw;
        const auto failure = std::make_exception_ptr(err);
        if (c.failing == Failing::Stt) h.stt->failure = failure;
        if (c.failing == Failing::Llm) h.llm->failure = failure;
        if (c.failing == Failing::Output) h.output->failure = failure;

        const RunResult result = h.run();
        EXPECT_EQ(h.kinds(), c.states);
        EXPECT_EQ(h.log.calls, c.calls);
        if (c.failing == Failing::None) {
            const std::string expected = c.states.size() == 3 && c.states[1] == Kind::Cancelled ? "" : c.transcript;
            EXPECT_EQ(result, RunResult(expected));
            EXPECT_EQ(h.session->state(), SessionState::idle());
        } else {
            EXPECT_EQ(result, RunResult(err));
            EXPECT_EQ(h.session->state(), SessionState::error("cleanup failed: m"));
            EXPECT_EQ(h.log.states.back().message, "cleanup failed: m");
        }
    }
}

TEST(Pipeline, AlphanumericCheckIsUnicode) {
    for (const std::string transcript : {"42", "é", "١٢", "中"}) {
        Harness h(transcript);
        EXPECT_EQ(h.run(), RunResult(transcript)) << transcript;
        EXPECT_EQ(h.log.calls.size(), 3u) << transcript;
    }
    for (const std::string transcript : {"", "\u3000", "😀 — !", "\xFF"}) {
        Harness h(transcript);
        EXPECT_EQ(h.run(), RunResult(std::string())) << transcript;
        EXPECT_EQ(h.log.calls, std::vector<std::string>{"transcribe"}) << transcript;
    }
}

TEST(Pipeline, PassesRunInOrderAndFeedThePrompt) {
    Harness h("1. kubernetties 2. ok comma brb");
    h.dictionary = {{"Kubernetes", {}}, {"Helm", {"helmet"}}};
    h.snippets = {{"  brb ", "be right back"}, {" ", "blank"}};
    h.settings.backtrack_correction = true;
    h.llm->answer = [](const std::string& user) { return user + " brb"; };

    const RunResult result = h.run();

    const std::string passed = "1. Kubernetes\n2. ok, brb";
    const PromptContext context{.tone = ToneCategory::Casual,
                                .mode_instructions = "Keep it light.",
                                .dictionary_terms = {"Kubernetes", "Helm"},
                                .language = "en-US",
                                .backtrack = true,
                                .snippet_triggers = {"brb"},
                                .commands_applied = true};
    EXPECT_EQ(h.llm->received, prompt::build_cleanup_prompt(passed, context));
    // Snippets are expanded in the refined text only.
    EXPECT_EQ(h.llm->received.user, passed);
    const std::string final_text = "1. Kubernetes\n2. ok, be right back be right back";
    EXPECT_EQ(result, RunResult(final_text));
    EXPECT_EQ(h.log.calls.back(), "insert:" + final_text);
}

TEST(Pipeline, VoiceCommandsFollowLanguageAndSetting) {
    struct Case {
        std::string language;
        bool setting;
        bool applied;
    };
    const Case cases[] = {{"de-DE", true, false}, {"EN_us", true, true}, {"en", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        Harness h("hello comma world");
        h.settings.language = c.language;
        h.settings.voice_commands = c.setting;
        h.run();
        const std::string passed = c.applied ? "hello, world" : "hello comma world";
        EXPECT_EQ(h.llm->received.user, passed);
        const PromptContext context{.tone = ToneCategory::Casual,
                                    .mode_instructions = "Keep it light.",
                                    .dictionary_terms = {},
                                    .language = c.language,
                                    .backtrack = false,
                                    .snippet_triggers = {},
                                    .commands_applied = c.applied};
        EXPECT_EQ(h.llm->received.system, prompt::build_cleanup_prompt(passed, context).system);
    }
}

TEST(Pipeline, RawModeSkipsRefineButExpandsSnippets) {
    Harness h("send my address");
    h.settings.raw_mode = true;
    h.snippets = {{"my address", "1 Main St"}};
    EXPECT_EQ(h.run(), RunResult(std::string("send 1 Main St")));
    EXPECT_EQ(h.log.calls, (std::vector<std::string>{"transcribe", "insert:send 1 Main St"}));
}

TEST(Pipeline, EmptyRefinedTextIsInserted) {
    Harness h("hello");
    h.llm->answer = [](const std::string&) { return std::string(); };
    EXPECT_EQ(h.run(), RunResult(std::string()));
    EXPECT_EQ(h.log.calls.back(), "insert:");
    EXPECT_EQ(h.kinds(), (std::vector<Kind>{Kind::Transcribing, Kind::Refining, Kind::Inserting, Kind::Idle}));
}

TEST(Pipeline, SamplesAreHandedOverUnchanged) {
    Harness h("hello");
    h.run({});
    EXPECT_TRUE(h.stt->received.empty());
    EXPECT_EQ(h.log.calls.front(), "transcribe");
    Harness g("hello");
    g.run({1.0f, -1.0f, 0.5f});
    EXPECT_EQ(g.stt->received, (std::vector<float>{1.0f, -1.0f, 0.5f}));
}

TEST(Pipeline, UnexpectedEngineFailureEndsInErrorWithQuotedDescription) {
    struct Case {
        Failing failing;
        std::exception_ptr thrown;
        std::string message;
        std::size_t calls;
    };
    const Case cases[] = {
        {Failing::Stt, std::make_exception_ptr(std::runtime_error("model \"x\" gone\n")),
         "unexpected callback failure: \"model \\\"x\\\" gone\\n\"", 1},
        {Failing::Llm, std::make_exception_ptr(CallbackFailure{"GPU lost"}),
         "unexpected callback failure: \"GPU lost\"", 2},
        {Failing::Output, std::make_exception_ptr(42), "unexpected callback failure: \"Unknown panic!\"", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Harness h("hello");
        if (c.failing == Failing::Stt) h.stt->failure = c.thrown;
        if (c.failing == Failing::Llm) h.llm->failure = c.thrown;
        if (c.failing == Failing::Output) h.output->failure = c.thrown;
        EXPECT_EQ(h.run(), RunResult(UnexpectedFailure{c.message}));
        EXPECT_EQ(h.session->state(), SessionState::error(c.message));
        EXPECT_EQ(h.log.states.back(), SessionState::error(c.message));
        EXPECT_EQ(h.log.calls.size(), c.calls);
    }
}

TEST(Pipeline, FailingObserverEndsTheRunUnexpectedly) {
    Harness h("hello");
    h.observer->hook = [](const SessionState& s) {
        if (s.kind == Kind::Refining) throw CallbackFailure{"observer gone"};
    };
    const std::string message = "Callback interface failure: observer gone";
    EXPECT_EQ(h.run(), RunResult(UnexpectedFailure{message}));
    EXPECT_EQ(h.session->state(), SessionState::error(message));
    EXPECT_EQ(h.kinds(), (std::vector<Kind>{Kind::Transcribing, Kind::Refining}));  // not told again
    EXPECT_EQ(h.log.calls, std::vector<std::string>{"transcribe"});

    Harness g("hello");
    g.observer->hook = [](const SessionState&) { throw EngineError::audio("no"); };
    EXPECT_EQ(g.run(), RunResult(UnexpectedFailure{std::string(kObserverDeclaredError)}));
    EXPECT_EQ(g.session->state().kind, Kind::Error);
    EXPECT_TRUE(g.log.calls.empty());
}

TEST(Pipeline, ObserverMayReadTheSession) {
    Harness h("hello");
    std::vector<SessionState> seen;
    h.observer->hook = [&](const SessionState&) { seen.push_back(h.session->state()); };
    h.run();
    EXPECT_EQ(seen, h.log.states);
}

TEST(Pipeline, SessionInUnexpectedState) {
    {
        Harness h("hello");
        h.session->apply(SessionEvent::stop_recording());
        EXPECT_EQ(h.run(), RunResult(std::string("hello")));
        EXPECT_EQ(h.kinds(), (std::vector<Kind>{Kind::Refining, Kind::Inserting, Kind::Idle}));
    }
    {
        Harness h("hello");
        h.session = Session::create();
        EXPECT_EQ(h.run(), RunResult(std::string("hello")));
        EXPECT_TRUE(h.log.states.empty());
        EXPECT_EQ(h.log.calls.back(), "insert:hello");
    }
    {
        Harness h("hello");
        h.session = Session::create();
        h.llm->failure = std::make_exception_ptr(EngineError::cleanup("Cleanup model is still loading."));
        EXPECT_EQ(h.run(), RunResult(EngineError::cleanup("Cleanup model is still loading.")));
        const auto error = SessionState::error("cleanup failed: Cleanup model is still loading.");
        EXPECT_EQ(h.session->state(), error);
        EXPECT_EQ(h.log.states, std::vector<SessionState>{error});
        EXPECT_EQ(h.log.calls, (std::vector<std::string>{"transcribe", "refine"}));
    }
}

TEST(Pipeline, RunKeepsNothingBetweenCalls) {
    Harness h("hello comma world");
    const Pipeline pipeline(h.stt, h.llm, h.output, h.mode, h.settings, h.dictionary, h.snippets);
    EXPECT_EQ(pipeline.run({}, h.session, h.observer), RunResult(std::string("hello, world")));
    h.session->apply(SessionEvent::start_recording());
    EXPECT_EQ(pipeline.run({}, h.session, h.observer), RunResult(std::string("hello, world")));
    EXPECT_EQ(h.session->state(), SessionState::idle());
}

}  // namespace
