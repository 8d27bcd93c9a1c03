// Whole dictations through the C entries, with callback tables written here.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "support.h"

namespace ffitest {
namespace {

struct Reply {
    int code = 0;
    Bytes payload;  // result text for code 0, the error buffer otherwise
};

// What the fake application's engines answer and what they saw.
struct FakeApp {
    Reply stt{0, Bytes{'h', 'e', 'l', 'l', 'o'}};
    Reply llm{0, Bytes{'H', 'e', 'l', 'l', 'o', '.'}};
    Reply output{};
    Reply observer{};
    std::vector<float> samples;
    std::string system, user, inserted;
    std::vector<std::pair<std::uint32_t, std::string>> states;
    std::multimap<std::string, std::uint64_t> released;
};
FakeApp app;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

void reply(const Reply& r, CoreByteBuffer* result, CoreCallStatus* status) {
    if (r.code == 0) {
        if (result) *result = buffer(r.payload);
        return;
    }
    status->code = static_cast<std::int8_t>(r.code);
    status->error_buf = buffer(r.payload);
}

void stt_transcribe(uint64_t, CoreByteBuffer samples, CoreByteBuffer* result, CoreCallStatus* status) {
    Dec d = take_dec(samples);
    app.samples.resize(d.u32());
    for (auto& s : app.samples) s = std::bit_cast<float>(d.u32());
    reply(app.stt, result, status);
}
void llm_refine(uint64_t, CoreByteBuffer system, CoreByteBuffer user, CoreByteBuffer* result, CoreCallStatus* status) {
    app.system = take_text(system);
    app.user = take_text(user);
    reply(app.llm, result, status);
}
void output_insert(uint64_t, CoreByteBuffer text, void*, CoreCallStatus* status) {
    app.inserted = take_text(text);
    reply(app.output, nullptr, status);
}
void observer_on_state(uint64_t, CoreByteBuffer state, void*, CoreCallStatus* status) {
    Dec d = take_dec(state);
    const std::uint32_t kind = d.u32();
    app.states.emplace_back(kind, kind == 6 ? d.str() : "");
    reply(app.observer, nullptr, status);
}

const VeltoCoreVTableSttEngine stt_table{stt_transcribe, [](uint64_t h) { app.released.emplace("stt", h); }};
const VeltoCoreVTableLlmEngine llm_table{llm_refine, [](uint64_t h) { app.released.emplace("llm", h); }};
const VeltoCoreVTableTextOutput output_table{output_insert, [](uint64_t h) { app.released.emplace("output", h); }};
const VeltoCoreVTableStateObserver observer_table{observer_on_state,
                                                  [](uint64_t h) { app.released.emplace("observer", h); }};

Enc settings(bool raw) {
    Enc e;
    return e.u32(1).str("rightCommand").str("en").u8(raw).str("stt").str("llm").u8(0).u8(1).u8(1);
}

class PipelineBoundary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        velto_core_fn_init_callback_vtable_llmengine(&llm_table);
        velto_core_fn_init_callback_vtable_stateobserver(&observer_table);
        velto_core_fn_init_callback_vtable_sttengine(&stt_table);
        velto_core_fn_init_callback_vtable_textoutput(&output_table);
    }
    void SetUp() override {
        app = FakeApp{};
        session = velto_core_fn_constructor_session_new(&st.s);
        take(velto_core_fn_method_session_apply(velto_core_fn_clone_session(session, &st.s), buffer(Enc().u32(1)),
                                                &st.s));
    }
    void TearDown() override {
        velto_core_fn_free_session(session, &st.s);
        EXPECT_EQ(st.code(), 0);
    }

    // Builds a pipeline with engine handles 11, 12, 13, runs it once with
    // observer handle 7 and frees it.
    CoreByteBuffer run(Status& run_status, bool raw = false) {
        Enc mode;
        mode.str("neutral").str("Neutral").u32(4).str("");
        void* pipeline = velto_core_fn_constructor_pipeline_new(11, 12, 13, buffer(mode), buffer(settings(raw)),
                                                                buffer(Enc().u32(0)), buffer(Enc().u32(0)), &st.s);
        EXPECT_NE(pipeline, nullptr);
        Enc samples;
        samples.u32(2).f32(0.25f).f32(-1.0f);
        CoreByteBuffer out =
            velto_core_fn_method_pipeline_run(velto_core_fn_clone_pipeline(pipeline, &st.s), buffer(samples),
                                              velto_core_fn_clone_session(session, &st.s), 7, &run_status.s);
        // The observer is released as soon as run returns.
        EXPECT_EQ(app.released.count("observer"), 1u);
        EXPECT_EQ(app.released.count("stt"), 0u);
        velto_core_fn_free_pipeline(pipeline, &st.s);
        const std::multimap<std::string, std::uint64_t> expected{
            {"llm", 12}, {"observer", 7}, {"output", 13}, {"stt", 11}};
        EXPECT_EQ(app.released, expected);
        return out;
    }

    // A new recording session and a fresh fake application.
    void fresh() {
        TearDown();
        SetUp();
    }

    std::pair<std::uint32_t, std::string> session_state() {
        Dec d = take_dec(velto_core_fn_method_session_state(velto_core_fn_clone_session(session, &st.s), &st.s));
        const std::uint32_t kind = d.u32();
        return {kind, kind == 6 ? d.str() : ""};
    }

    Status st;
    void* session = nullptr;
};

using States = std::vector<std::pair<std::uint32_t, std::string>>;

TEST_F(PipelineBoundary, WholeDictation) {
    Status rs;
    EXPECT_EQ(take_text(run(rs)), "Hello.");
    EXPECT_EQ(rs.code(), 0);
    EXPECT_EQ(app.samples, (std::vector<float>{0.25f, -1.0f}));
    EXPECT_EQ(app.user, "hello");
    EXPECT_EQ(app.system.rfind("You are a dictation cleanup engine.", 0), 0u);
    EXPECT_EQ(app.inserted, "Hello.");
    EXPECT_EQ(app.states, (States{{3, ""}, {4, ""}, {5, ""}, {1, ""}}));
    EXPECT_EQ(session_state().first, 1u);
}

TEST_F(PipelineBoundary, RawModeSkipsTheLanguageModel) {
    Status rs;
    EXPECT_EQ(take_text(run(rs, true)), "hello");
    EXPECT_TRUE(app.system.empty());
    EXPECT_EQ(app.states, (States{{3, ""}, {5, ""}, {1, ""}}));
}

TEST_F(PipelineBoundary, DeclaredEngineErrorIsStatusOne) {
    app.stt = {1, Enc().u32(2).str("no speech").b};  // Transcription
    Status rs;
    EXPECT_EQ(run(rs).len, 0u);
    ASSERT_EQ(rs.code(), 1);
    Dec err = rs.error();
    EXPECT_EQ(err.u32(), 2u);
    EXPECT_EQ(err.str(), "no speech");
    EXPECT_TRUE(err.done());
    EXPECT_EQ(app.states, (States{{3, ""}, {6, "transcription failed: no speech"}}));
    EXPECT_EQ(session_state(), (std::pair<std::uint32_t, std::string>{6, "transcription failed: no speech"}));
    EXPECT_TRUE(app.inserted.empty());

    // Cancelled has no message.
    fresh();
    app.output = {1, Enc().u32(5).b};
    Status cancelled;
    run(cancelled);
    ASSERT_EQ(cancelled.code(), 1);
    EXPECT_EQ(cancelled.error().b, Enc().u32(5).b);
}

TEST_F(PipelineBoundary, UnexpectedEngineFailureIsStatusTwoAndFailsTheSession) {
    const std::pair<Reply, std::string> cases[] = {
        {{2, bytes_of("disk \"full\"")}, "unexpected callback failure: \"disk \\\"full\\\"\""},
        {{3, bytes_of("odd code")}, "unexpected callback failure: \"odd code\""},
        // A code 1 whose error cannot be read carries the reason instead.
        {{1, Enc().u32(9).b}, "unexpected callback failure: \"Invalid EngineError enum value: 9\""},
    };
    for (const auto& [reply, message] : cases) {
        fresh();
        app.stt = reply;
        Status rs;
        EXPECT_EQ(run(rs).len, 0u);
        EXPECT_EQ(rs.code(), 2);
        EXPECT_EQ(rs.message(), message);
        EXPECT_EQ(session_state(), (std::pair<std::uint32_t, std::string>{6, message}));
    }
}

TEST_F(PipelineBoundary, ObserverThatFailsBreaksTheContract) {
    const std::pair<Reply, std::string> cases[] = {
        {{1, Enc().u32(1).str("x").b}, "Callback interface method returned unexpected error"},
        {{2, bytes_of("observer gone")}, "Callback interface failure: observer gone"},
    };
    for (const auto& [reply, message] : cases) {
        fresh();
        app.observer = reply;
        Status rs;
        run(rs);
        EXPECT_EQ(rs.code(), 2);
        EXPECT_EQ(rs.message(), message);
        EXPECT_TRUE(app.inserted.empty());
    }
}

TEST_F(PipelineBoundary, ArgumentFailuresStillReleaseEveryHandle) {
    Status bad;
    void* pipeline = velto_core_fn_constructor_pipeline_new(21, 22, 23, buffer(Enc().u8(1)), buffer(settings(false)),
                                                            buffer(Enc().u32(0)), buffer(Enc().u32(0)), &bad.s);
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(bad.code(), 2);
    EXPECT_EQ(bad.message().rfind("Failed to convert arg 'mode': ", 0), 0u);
    const std::multimap<std::string, std::uint64_t> expected{{"llm", 22}, {"output", 23}, {"stt", 21}};
    EXPECT_EQ(app.released, expected);
}

}  // namespace
}  // namespace ffitest
