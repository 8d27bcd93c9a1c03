// The vocabulary of the dictation core: value records, enumerations and the
// two error types every core function, object and callback exchanges.
//
// Field and case order is the declared order: the C interface serialises
// fields in this order and numbers enumeration cases from 1 in this order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::core {

enum class HotkeyMode : std::uint8_t { Hold = 1, Toggle };
enum class HardwareTier : std::uint8_t { Ram8 = 1, Ram16, Ram32Plus };
enum class ToneCategory : std::uint8_t { Formal = 1, Casual, Technical, Neutral };

struct Settings {
    HotkeyMode hotkey_mode = HotkeyMode::Hold;
    std::string hotkey_key;
    std::string language;
    bool raw_mode = false;
    std::string stt_model_id;
    std::string llm_model_id;
    bool idle_unload_llm = false;
    bool backtrack_correction = false;
    bool voice_commands = true;
    bool operator==(const Settings&) const = default;
};

struct CustomMode {
    std::string id;
    std::string name;
    std::string instructions;
    bool operator==(const CustomMode&) const = default;
};

struct AppModeOverride {
    std::string bundle_id;
    std::string mode_id;
    bool operator==(const AppModeOverride&) const = default;
};

struct ResolvedMode {
    std::string id;
    std::string name;
    ToneCategory tone = ToneCategory::Neutral;
    std::string instructions;
    bool operator==(const ResolvedMode&) const = default;
};

struct PromptContext {
    ToneCategory tone = ToneCategory::Neutral;
    std::string mode_instructions;
    std::vector<std::string> dictionary_terms;
    std::string language;
    bool backtrack = false;
    std::vector<std::string> snippet_triggers;
    bool commands_applied = false;
    bool operator==(const PromptContext&) const = default;
};

struct CleanupPrompt {
    std::string system;
    std::string user;
    bool operator==(const CleanupPrompt&) const = default;
};

struct DictionaryEntry {
    std::string term;
    std::vector<std::string> sounds_like;
    bool operator==(const DictionaryEntry&) const = default;
};

struct SnippetEntry {
    std::string trigger;
    std::string expansion;
    bool operator==(const SnippetEntry&) const = default;
};

struct ModelSpec {
    std::string id;
    std::string display_name;
    std::uint32_t approx_size_mb = 0;
    bool operator==(const ModelSpec&) const = default;
};

struct TierRecommendation {
    HardwareTier tier = HardwareTier::Ram8;
    ModelSpec stt;
    ModelSpec llm;
    bool operator==(const TierRecommendation&) const = default;
};

struct TierOption {
    HardwareTier tier = HardwareTier::Ram8;
    std::string label;
    TierRecommendation recommendation;
    std::uint32_t approx_disk_mb = 0;
    std::uint32_t approx_ram_mb = 0;
    std::string speed_hint;
    std::string quality_hint;
    bool operator==(const TierOption&) const = default;
};

// The lifecycle state of one dictation. Only `Error` carries a payload; the
// message is empty for every other kind.
struct SessionState {
    enum class Kind : std::uint8_t { Idle = 1, Recording, Transcribing, Refining, Inserting, Error, Cancelled };
    Kind kind = Kind::Idle;
    std::string message;

    static SessionState idle() { return {Kind::Idle, {}}; }
    static SessionState recording() { return {Kind::Recording, {}}; }
    static SessionState transcribing() { return {Kind::Transcribing, {}}; }
    static SessionState refining() { return {Kind::Refining, {}}; }
    static SessionState inserting() { return {Kind::Inserting, {}}; }
    static SessionState error(std::string m) { return {Kind::Error, std::move(m)}; }
    static SessionState cancelled() { return {Kind::Cancelled, {}}; }
    bool operator==(const SessionState&) const = default;
};

// What drives the transitions. Only `Fail` carries a payload.
struct SessionEvent {
    enum class Kind : std::uint8_t {
        StartRecording = 1,
        StopRecording,
        TranscriptionReady,
        SkipRefinement,
        RefinementReady,
        InsertionDone,
        Cancel,
        Fail,
        Reset
    };
    Kind kind = Kind::StartRecording;
    std::string message;

    static SessionEvent start_recording() { return {Kind::StartRecording, {}}; }
    static SessionEvent stop_recording() { return {Kind::StopRecording, {}}; }
    static SessionEvent transcription_ready() { return {Kind::TranscriptionReady, {}}; }
    static SessionEvent skip_refinement() { return {Kind::SkipRefinement, {}}; }
    static SessionEvent refinement_ready() { return {Kind::RefinementReady, {}}; }
    static SessionEvent insertion_done() { return {Kind::InsertionDone, {}}; }
    static SessionEvent cancel() { return {Kind::Cancel, {}}; }
    static SessionEvent fail(std::string m) { return {Kind::Fail, std::move(m)}; }
    static SessionEvent reset() { return {Kind::Reset, {}}; }
    bool operator==(const SessionEvent&) const = default;
};

// A failure an engine callback reports. Engines throw it; the pipeline turns
// it into the session's `Error` state.
struct EngineError {
    enum class Kind : std::uint8_t { Audio = 1, Transcription, Cleanup, Insertion, Cancelled };
    Kind kind = Kind::Audio;
    std::string message;  // empty for Cancelled

    static EngineError audio(std::string m) { return {Kind::Audio, std::move(m)}; }
    static EngineError transcription(std::string m) { return {Kind::Transcription, std::move(m)}; }
    static EngineError cleanup(std::string m) { return {Kind::Cleanup, std::move(m)}; }
    static EngineError insertion(std::string m) { return {Kind::Insertion, std::move(m)}; }
    static EngineError cancelled() { return {Kind::Cancelled, {}}; }

    std::string display() const;
    bool operator==(const EngineError&) const = default;
};

// An event refused in the current state; both texts are debug texts.
struct SessionError {
    std::string state;
    std::string event;

    std::string display() const;
    bool operator==(const SessionError&) const = default;
};

// Case names, exactly as declared.
std::string_view case_name(SessionState::Kind kind);
std::string_view case_name(SessionEvent::Kind kind);

// Debug texts: the case name, or `Error { message: "..." }` / `Fail { ... }`.
std::string debug_text(const SessionState& state);
std::string debug_text(const SessionEvent& event);

// `text` between double quotes, escaped as a debug formatter does.
std::string debug_quoted(std::string_view text);

// True for code points the debug quoting writes as \u{hex}: control and
// format characters, surrogates, private use, unassigned code points, line
// and paragraph separators and every space separator but U+0020.
bool is_debug_escaped(char32_t code_point);

}  // namespace velto::core
