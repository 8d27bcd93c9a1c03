#include "velto/core/pipeline.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "velto/core/commands.h"
#include "velto/core/dictionary.h"
#include "velto/core/lists.h"
#include "velto/core/prompt.h"
#include "velto/core/snippets.h"
#include "velto/core/unicode.h"

namespace velto::core::pipeline {

std::string unexpected_failure_text(std::string_view description) {
    return "unexpected callback failure: " + debug_quoted(description);
}

std::string observer_failure_text(std::string_view description) {
    return "Callback interface failure: " + std::string(description);
}

namespace {

// The description of the exception being handled, which is not an EngineError.
std::string current_description() {
    try {
        throw;
    } catch (const CallbackFailure& f) {
        return f.description;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown panic!";
    }
}

// Ends a run early; carries what `run` returns.
struct Stop {
    RunResult result;
};

class Run {
public:
    Run(session::Session& session, StateObserver& observer) : session_(session), observer_(observer) {}

    // Applies `event`; an accepted one is reported at once, a refused one dropped.
    void apply(SessionEvent event) {
        auto next = session_.apply(std::move(event));
        if (const auto* state = std::get_if<SessionState>(&next)) report(*state);
    }

    // Calls an engine; a failure applies `Fail` and stops the run.
    template <class F>
    auto call(F&& engine) {
        std::optional<RunResult> failure;
        try {
            return engine();
        } catch (const EngineError& e) {
            failure = e;
        } catch (...) {
            failure = UnexpectedFailure{unexpected_failure_text(current_description())};
        }
        const std::string message = std::holds_alternative<EngineError>(*failure)
                                        ? std::get<EngineError>(*failure).display()
                                        : std::get<UnexpectedFailure>(*failure).message;
        apply(SessionEvent::fail(message));
        throw Stop{std::move(*failure)};
    }

private:
    void report(const SessionState& state) {
        std::string message;
        try {
            observer_.on_state(state);
            return;
        } catch (const EngineError&) {
            message = std::string(kObserverDeclaredError);
        } catch (...) {
            message = observer_failure_text(current_description());
        }
        // The observer is broken: fail the session without telling it again.
        session_.apply(SessionEvent::fail(message));
        throw Stop{UnexpectedFailure{std::move(message)}};
    }

    session::Session& session_;
    StateObserver& observer_;
};

}  // namespace

Pipeline::Pipeline(std::shared_ptr<SttEngine> stt, std::shared_ptr<LlmEngine> llm, std::shared_ptr<TextOutput> output,
                   ResolvedMode mode, Settings settings, std::vector<DictionaryEntry> dictionary_entries,
                   std::vector<SnippetEntry> snippet_entries)
    : stt_(std::move(stt)),
      llm_(std::move(llm)),
      output_(std::move(output)),
      mode_(std::move(mode)),
      settings_(std::move(settings)),
      dictionary_entries_(std::move(dictionary_entries)),
      snippet_entries_(std::move(snippet_entries)) {}

RunResult Pipeline::run(std::vector<float> samples, std::shared_ptr<session::Session> session,
                        std::shared_ptr<StateObserver> observer) const {
    Run run(*session, *observer);
    try {
        run.apply(SessionEvent::stop_recording());
        const std::string transcript = run.call([&] { return stt_->transcribe(std::move(samples)); });

        const dictionary::Dictionary dictionary(dictionary_entries_);
        std::string text = lists::format_numbered_list(dictionary.apply(transcript));
        const bool commands_applied =
            settings_.voice_commands && commands::voice_commands_supported(settings_.language);
        text = commands::apply_voice_commands(text, commands_applied);

        if (!unicode::contains_alphanumeric(text)) {
            run.apply(SessionEvent::cancel());
            run.apply(SessionEvent::reset());
            return std::string();
        }

        const snippets::Snippets snippets(snippet_entries_);
        if (settings_.raw_mode) {
            run.apply(SessionEvent::skip_refinement());
        } else {
            run.apply(SessionEvent::transcription_ready());
            const PromptContext context{
                .tone = mode_.tone,
                .mode_instructions = mode_.instructions,
                .dictionary_terms = dictionary.terms(),
                .language = settings_.language,
                .backtrack = settings_.backtrack_correction,
                .snippet_triggers = snippets.triggers(),
                .commands_applied = commands_applied,
            };
            CleanupPrompt prompt = prompt::build_cleanup_prompt(text, context);
            text = run.call([&] { return llm_->refine(std::move(prompt.system), std::move(prompt.user)); });
            run.apply(SessionEvent::refinement_ready());
        }

        std::string final_text = snippets.apply(text);
        run.call([&] { output_->insert(final_text); });
        run.apply(SessionEvent::insertion_done());
        return final_text;
    } catch (Stop& stop) {
        return std::move(stop.result);
    }
}

}  // namespace velto::core::pipeline
