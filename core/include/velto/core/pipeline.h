// One utterance from captured audio to inserted text: the engine callbacks
// the application implements and the pipeline that drives them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto/core/session.h"
#include "velto/core/types.h"

namespace velto::core::pipeline {

// The callbacks are called synchronously on the thread that called `run`.
// A declared failure is thrown as `EngineError`; anything else thrown is an
// unexpected callback failure (see `CallbackFailure`).
class SttEngine {
public:
    virtual ~SttEngine() = default;
    // `samples`: 16 kHz mono.
    virtual std::string transcribe(std::vector<float> samples) = 0;
};

class LlmEngine {
public:
    virtual ~LlmEngine() = default;
    virtual std::string refine(std::string system, std::string user) = 0;
};

class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void insert(std::string text) = 0;
};

// Has no failure result: a throw from `on_state` is a broken contract.
class StateObserver {
public:
    virtual ~StateObserver() = default;
    virtual void on_state(SessionState state) = 0;
};

// What a callback throws for a failure that is not an `EngineError`,
// carrying the application's own description. Other exceptions count the
// same way, with `what()` (or "Unknown panic!") as the description.
struct CallbackFailure {
    std::string description;
};

// The text of an engine's unexpected failure: a fixed phrase and the
// description, quoted and escaped like the debug texts.
std::string unexpected_failure_text(std::string_view description);

// The text of an observer that failed anyway.
inline constexpr std::string_view kObserverDeclaredError = "Callback interface method returned unexpected error";
std::string observer_failure_text(std::string_view description);

// How `run` ended on an unexpected callback failure (the C boundary's status
// 2); the session received `Fail` with the same message.
struct UnexpectedFailure {
    std::string message;
    bool operator==(const UnexpectedFailure&) const = default;
};

// The inserted text (empty when there was nothing to insert), the engine's
// declared failure, or an unexpected callback failure.
using RunResult = std::variant<std::string, EngineError, UnexpectedFailure>;

class Pipeline {
public:
    // Pipeline::new: stores its arguments, nothing else.
    Pipeline(std::shared_ptr<SttEngine> stt, std::shared_ptr<LlmEngine> llm, std::shared_ptr<TextOutput> output,
             ResolvedMode mode, Settings settings, std::vector<DictionaryEntry> dictionary_entries,
             std::vector<SnippetEntry> snippet_entries);

    // Drives `session` from Recording back to Idle (or to Error), reporting
    // every accepted state to `observer`; refused events are dropped.
    // Never returns with the session left in Transcribing, Refining or
    // Inserting by a failure.
    RunResult run(std::vector<float> samples, std::shared_ptr<session::Session> session,
                  std::shared_ptr<StateObserver> observer) const;

private:
    std::shared_ptr<SttEngine> stt_;
    std::shared_ptr<LlmEngine> llm_;
    std::shared_ptr<TextOutput> output_;
    ResolvedMode mode_;
    Settings settings_;
    std::vector<DictionaryEntry> dictionary_entries_;
    std::vector<SnippetEntry> snippet_entries_;
};

}  // namespace velto::core::pipeline
