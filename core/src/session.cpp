#include "velto/core/session.h"

namespace velto::core::session {

Transition next_state(const SessionState& state, SessionEvent event) {
    using S = SessionState::Kind;
    using E = SessionEvent::Kind;
    const auto refuse = [&] { return SessionError{debug_text(state), debug_text(event)}; };

    switch (event.kind) {
    case E::Fail:
        if (state.kind == S::Error || state.kind == S::Cancelled) return refuse();
        return SessionState::error(std::move(event.message));
    case E::Cancel:
        switch (state.kind) {
        case S::Recording:
        case S::Transcribing:
        case S::Refining:
        case S::Inserting: return SessionState::cancelled();
        default: return refuse();
        }
    case E::Reset:
        if (state.kind == S::Error || state.kind == S::Cancelled) return SessionState::idle();
        return refuse();
    case E::StartRecording:
        if (state.kind == S::Idle) return SessionState::recording();
        return refuse();
    case E::StopRecording:
        if (state.kind == S::Recording) return SessionState::transcribing();
        return refuse();
    case E::TranscriptionReady:
        if (state.kind == S::Transcribing) return SessionState::refining();
        return refuse();
    case E::SkipRefinement:
        if (state.kind == S::Transcribing) return SessionState::inserting();
        return refuse();
    case E::RefinementReady:
        if (state.kind == S::Refining) return SessionState::inserting();
        return refuse();
    case E::InsertionDone:
        if (state.kind == S::Inserting) return SessionState::idle();
        return refuse();
    }
    return refuse();
}

std::shared_ptr<Session> Session::create() { return std::shared_ptr<Session>(new Session()); }

template <class F>
auto Session::locked(F&& f) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) throw SessionPoisoned();
    try {
        return f();
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

Transition Session::apply(SessionEvent event) {
    return locked([&]() -> Transition {
        Transition next = next_state(state_, std::move(event));
        if (auto* s = std::get_if<SessionState>(&next)) {
            state_ = *s;
        }
        return next;
    });
}

SessionState Session::state() const {
    return locked([&] { return state_; });
}

bool Session::is_idle() const {
    return locked([&] { return state_.kind == SessionState::Kind::Idle; });
}

}  // namespace velto::core::session
