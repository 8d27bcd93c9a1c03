// The thread-safe state of the dictation in flight, shared by the main
// thread and the pipeline thread.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <variant>

#include "velto/core/types.h"

namespace velto::core::session {

// A session whose lock was poisoned by a failure under it; the boundary
// reports this as an unexpected failure.
class SessionPoisoned : public std::runtime_error {
public:
    SessionPoisoned() : std::runtime_error("session state is poisoned by an earlier failure") {}
};

// The new state on success, the refusal otherwise.
using Transition = std::variant<SessionState, SessionError>;

// The pure transition table. A `Fail` event's message moves into the
// `Error` state it yields.
Transition next_state(const SessionState& state, SessionEvent event);

class Session {
public:
    // Session::new; sessions are shared by reference counting.
    static std::shared_ptr<Session> create();

    Transition apply(SessionEvent event);
    SessionState state() const;
    bool is_idle() const;

private:
    Session() = default;

    // Runs `f` under the lock; a throw from inside poisons the session.
    template <class F>
    auto locked(F&& f) const;

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    SessionState state_;
};

}  // namespace velto::core::session
