#include "velto/core/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velto::core;
using session::Session;
using session::Transition;

namespace {

std::vector<SessionState> all_states() {
    return {SessionState::idle(),     SessionState::recording(), SessionState::transcribing(),
            SessionState::refining(), SessionState::inserting(), SessionState::error("old"),
            SessionState::cancelled()};
}

std::vector<SessionEvent> all_events() {
    return {SessionEvent::start_recording(), SessionEvent::stop_recording(),   SessionEvent::transcription_ready(),
            SessionEvent::skip_refinement(), SessionEvent::refinement_ready(), SessionEvent::insertion_done(),
            SessionEvent::cancel(),          SessionEvent::fail("new"),        SessionEvent::reset()};
}

// Rows: states in declared order; columns: events in declared order.
// "-" is a refusal.
const char* const kTable[7][9] = {
    // Start      Stop            TrReady     Skip         RefReady     InsDone  Cancel       Fail     Reset
    {"Recording", "-", "-", "-", "-", "-", "-", "Error", "-"},  // Idle
    {"-", "Transcribing", "-", "-", "-", "-", "Cancelled", "Error", "-"},  // Recording
    {"-", "-", "Refining", "Inserting", "-", "-", "Cancelled", "Error", "-"},  // Transcribing
    {"-", "-", "-", "-", "Inserting", "-", "Cancelled", "Error", "-"},  // Refining
    {"-", "-", "-", "-", "-", "Idle", "Cancelled", "Error", "-"},  // Inserting
    {"-", "-", "-", "-", "-", "-", "-", "-", "Idle"},  // Error
    {"-", "-", "-", "-", "-", "-", "-", "-", "Idle"},  // Cancelled
};

}  // namespace

TEST(NextState, AllSixtyThreePairsFollowTheTable) {
    const auto states = all_states();
    const auto events = all_events();
    int checked = 0;
    for (std::size_t s = 0; s < states.size(); ++s) {
        for (std::size_t e = 0; e < events.size(); ++e) {
            SCOPED_TRACE(debug_text(states[s]) + " x " + debug_text(events[e]));
            const Transition t = session::next_state(states[s], events[e]);
            const std::string expected = kTable[s][e];
            if (expected == "-") {
                ASSERT_TRUE(std::holds_alternative<SessionError>(t));
                const auto& err = std::get<SessionError>(t);
                EXPECT_EQ(err.state, debug_text(states[s]));
                EXPECT_EQ(err.event, debug_text(events[e]));
            } else {
                ASSERT_TRUE(std::holds_alternative<SessionState>(t));
                const auto& next = std::get<SessionState>(t);
                EXPECT_EQ(case_name(next.kind), expected);
                // Fail's message moves into the Error state unchanged.
                EXPECT_EQ(next.message, expected == "Error" ? "new" : "");
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, 63);
}

TEST(Session, StartsIdle) {
    auto s = Session::create();
    EXPECT_TRUE(s->is_idle());
    EXPECT_EQ(s->state(), SessionState::idle());
}

TEST(Session, RefusalLeavesStateUnchanged) {
    auto s = Session::create();
    const Transition t = s->apply(SessionEvent::cancel());
    ASSERT_TRUE(std::holds_alternative<SessionError>(t));
    EXPECT_EQ(std::get<SessionError>(t).display(), "invalid transition: Cancel is not allowed in state Idle");
    EXPECT_EQ(s->state(), SessionState::idle());
}

TEST(Session, FailFromErrorNamesBothPayloads) {
    auto s = Session::create();
    ASSERT_EQ(std::get<SessionState>(s->apply(SessionEvent::fail("x"))), SessionState::error("x"));
    const Transition t = s->apply(SessionEvent::fail("y"));
    ASSERT_TRUE(std::holds_alternative<SessionError>(t));
    EXPECT_EQ(std::get<SessionError>(t).display(),
              "invalid transition: Fail { message: \"y\" } is not allowed in state Error { message: \"x\" }");
    EXPECT_EQ(s->state(), SessionState::error("x"));
}

TEST(Session, NormalRoadAndRawRoadEndIdle) {
    auto s = Session::create();
    for (auto e : {SessionEvent::start_recording(), SessionEvent::stop_recording(), SessionEvent::transcription_ready(),
                   SessionEvent::refinement_ready(), SessionEvent::insertion_done(), SessionEvent::start_recording(),
                   SessionEvent::stop_recording(), SessionEvent::skip_refinement(), SessionEvent::insertion_done()}) {
        ASSERT_TRUE(std::holds_alternative<SessionState>(s->apply(e))) << debug_text(e);
    }
    EXPECT_TRUE(s->is_idle());
}

TEST(Session, ConcurrentStartRecordingExactlyOneWins) {
    for (int round = 0; round < 500; ++round) {
        auto s = Session::create();
        std::atomic<bool> go{false};
        Transition results[2];
        std::thread threads[2];
        for (int i = 0; i < 2; ++i) {
            threads[i] = std::thread([&, i] {
                while (!go.load()) {}
                results[i] = s->apply(SessionEvent::start_recording());
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        int ok = 0;
        for (const auto& r : results) {
            if (std::holds_alternative<SessionState>(r)) {
                ++ok;
            } else {
                EXPECT_EQ(std::get<SessionError>(r).display(),
                          "invalid transition: StartRecording is not allowed in state Recording");
            }
        }
        ASSERT_EQ(ok, 1) << "round " << round;
        EXPECT_EQ(s->state(), SessionState::recording());
    }
}
