#include <bit>
#include <limits>
#include <stdexcept>

#include "detail.h"

namespace velto_core::detail {

void Writer::count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("a text or list longer than 2^31 - 1 cannot cross the core interface");
    }
    i32(static_cast<std::int32_t>(n));
}

const std::uint8_t* Reader::take(std::size_t n) {
    if (size_ - pos_ < n) throw CoreBindingError(CoreBindingError::Case::bufferOverflow);
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

std::size_t Reader::count() {
    const std::int32_t n = i32();
    if (n < 0) throw CoreBindingError(CoreBindingError::Case::bufferOverflow);
    return static_cast<std::size_t>(n);
}

std::uint32_t Reader::caseIndex(std::uint32_t cases) {
    const std::int32_t n = i32();
    if (n < 1 || static_cast<std::uint32_t>(n) > cases)
        throw CoreBindingError(CoreBindingError::Case::unexpectedEnumCase);
    return static_cast<std::uint32_t>(n - 1);
}

// ---- scalars

void Codec<bool>::write(Writer& w, const bool& v) { w.u8(v ? 1 : 0); }
bool Codec<bool>::read(Reader& r) { return r.u8() != 0; }
void Codec<std::uint32_t>::write(Writer& w, const std::uint32_t& v) { w.u32(v); }
std::uint32_t Codec<std::uint32_t>::read(Reader& r) { return r.u32(); }
void Codec<float>::write(Writer& w, const float& v) { w.u32(std::bit_cast<std::uint32_t>(v)); }
float Codec<float>::read(Reader& r) { return std::bit_cast<float>(r.u32()); }
void Codec<std::string>::write(Writer& w, const std::string& v) {
    w.count(v.size());
    w.raw(v.data(), v.size());
}
std::string Codec<std::string>::read(Reader& r) {
    const std::size_t n = r.count();
    return std::string(reinterpret_cast<const char*>(r.take(n)), n);
}

// ---- enumerations: case number from 1

#define ENUM_CODEC(T, cases)                                                                  \
    void Codec<T>::write(Writer& w, const T& v) { w.u32(static_cast<std::uint32_t>(v) + 1); } \
    T Codec<T>::read(Reader& r) { return static_cast<T>(r.caseIndex(cases)); }
ENUM_CODEC(HardwareTier, 3)
ENUM_CODEC(HotkeyMode, 2)
ENUM_CODEC(ToneCategory, 4)
#undef ENUM_CODEC

// ---- records: fields in declared order. Braced initialisation evaluates
// the reads left to right.

namespace {
template <class... F>
void writeAll(Writer& w, const F&... fields) {
    (detail::write(w, fields), ...);
}
template <class T>
T rd(Reader& r) {
    return detail::read<T>(r);
}
using Str = std::string;
using Strs = std::vector<std::string>;
}  // namespace

void Codec<Settings>::write(Writer& w, const Settings& v) {
    writeAll(w, v.hotkeyMode, v.hotkeyKey, v.language, v.rawMode, v.sttModelId, v.llmModelId, v.idleUnloadLlm,
             v.backtrackCorrection, v.voiceCommands);
}
Settings Codec<Settings>::read(Reader& r) {
    return Settings{rd<HotkeyMode>(r), rd<Str>(r),  rd<Str>(r),  rd<bool>(r), rd<Str>(r),
                    rd<Str>(r),        rd<bool>(r), rd<bool>(r), rd<bool>(r)};
}

void Codec<CustomMode>::write(Writer& w, const CustomMode& v) { writeAll(w, v.id, v.name, v.instructions); }
CustomMode Codec<CustomMode>::read(Reader& r) { return CustomMode{rd<Str>(r), rd<Str>(r), rd<Str>(r)}; }

void Codec<AppModeOverride>::write(Writer& w, const AppModeOverride& v) { writeAll(w, v.bundleId, v.modeId); }
AppModeOverride Codec<AppModeOverride>::read(Reader& r) { return AppModeOverride{rd<Str>(r), rd<Str>(r)}; }

void Codec<ResolvedMode>::write(Writer& w, const ResolvedMode& v) { writeAll(w, v.id, v.name, v.tone, v.instructions); }
ResolvedMode Codec<ResolvedMode>::read(Reader& r) {
    return ResolvedMode{rd<Str>(r), rd<Str>(r), rd<ToneCategory>(r), rd<Str>(r)};
}

void Codec<PromptContext>::write(Writer& w, const PromptContext& v) {
    writeAll(w, v.tone, v.modeInstructions, v.dictionaryTerms, v.language, v.backtrack, v.snippetTriggers,
             v.commandsApplied);
}
PromptContext Codec<PromptContext>::read(Reader& r) {
    return PromptContext{rd<ToneCategory>(r), rd<Str>(r),  rd<Strs>(r), rd<Str>(r),
                         rd<bool>(r),         rd<Strs>(r), rd<bool>(r)};
}

void Codec<CleanupPrompt>::write(Writer& w, const CleanupPrompt& v) { writeAll(w, v.system, v.user); }
CleanupPrompt Codec<CleanupPrompt>::read(Reader& r) { return CleanupPrompt{rd<Str>(r), rd<Str>(r)}; }

void Codec<DictionaryEntry>::write(Writer& w, const DictionaryEntry& v) { writeAll(w, v.term, v.soundsLike); }
DictionaryEntry Codec<DictionaryEntry>::read(Reader& r) { return DictionaryEntry{rd<Str>(r), rd<Strs>(r)}; }

void Codec<SnippetEntry>::write(Writer& w, const SnippetEntry& v) { writeAll(w, v.trigger, v.expansion); }
SnippetEntry Codec<SnippetEntry>::read(Reader& r) { return SnippetEntry{rd<Str>(r), rd<Str>(r)}; }

void Codec<ModelSpec>::write(Writer& w, const ModelSpec& v) { writeAll(w, v.id, v.displayName, v.approxSizeMb); }
ModelSpec Codec<ModelSpec>::read(Reader& r) { return ModelSpec{rd<Str>(r), rd<Str>(r), rd<std::uint32_t>(r)}; }

void Codec<TierRecommendation>::write(Writer& w, const TierRecommendation& v) { writeAll(w, v.tier, v.stt, v.llm); }
TierRecommendation Codec<TierRecommendation>::read(Reader& r) {
    return TierRecommendation{rd<HardwareTier>(r), rd<ModelSpec>(r), rd<ModelSpec>(r)};
}

void Codec<TierOption>::write(Writer& w, const TierOption& v) {
    writeAll(w, v.tier, v.label, v.recommendation, v.approxDiskMb, v.approxRamMb, v.speedHint, v.qualityHint);
}
TierOption Codec<TierOption>::read(Reader& r) {
    return TierOption{
        rd<HardwareTier>(r), rd<Str>(r), rd<TierRecommendation>(r), rd<std::uint32_t>(r), rd<std::uint32_t>(r),
        rd<Str>(r),          rd<Str>(r)};
}

// ---- enumerations with payloads

void Codec<SessionState>::write(Writer& w, const SessionState& v) {
    w.u32(static_cast<std::uint32_t>(v.kind()) + 1);
    if (v.kind() == SessionState::Case::error) detail::write(w, v.message());
}
SessionState Codec<SessionState>::read(Reader& r) {
    using C = SessionState::Case;
    switch (static_cast<C>(r.caseIndex(7))) {
    case C::idle: return SessionState::idle();
    case C::recording: return SessionState::recording();
    case C::transcribing: return SessionState::transcribing();
    case C::refining: return SessionState::refining();
    case C::inserting: return SessionState::inserting();
    case C::error: return SessionState::error(rd<Str>(r));
    case C::cancelled: break;
    }
    return SessionState::cancelled();
}

void Codec<SessionEvent>::write(Writer& w, const SessionEvent& v) {
    w.u32(static_cast<std::uint32_t>(v.kind()) + 1);
    if (v.kind() == SessionEvent::Case::fail) detail::write(w, v.message());
}
SessionEvent Codec<SessionEvent>::read(Reader& r) {
    using C = SessionEvent::Case;
    switch (static_cast<C>(r.caseIndex(9))) {
    case C::startRecording: return SessionEvent::startRecording();
    case C::stopRecording: return SessionEvent::stopRecording();
    case C::transcriptionReady: return SessionEvent::transcriptionReady();
    case C::skipRefinement: return SessionEvent::skipRefinement();
    case C::refinementReady: return SessionEvent::refinementReady();
    case C::insertionDone: return SessionEvent::insertionDone();
    case C::cancel: return SessionEvent::cancel();
    case C::fail: return SessionEvent::fail(rd<Str>(r));
    case C::reset: break;
    }
    return SessionEvent::reset();
}

void Codec<EngineError>::write(Writer& w, const EngineError& v) {
    w.u32(static_cast<std::uint32_t>(v.kind()) + 1);
    if (v.kind() != EngineError::Case::Cancelled) detail::write(w, v.message());
}
EngineError Codec<EngineError>::read(Reader& r) {
    using C = EngineError::Case;
    switch (static_cast<C>(r.caseIndex(5))) {
    case C::Audio: return EngineError::Audio(rd<Str>(r));
    case C::Transcription: return EngineError::Transcription(rd<Str>(r));
    case C::Cleanup: return EngineError::Cleanup(rd<Str>(r));
    case C::Insertion: return EngineError::Insertion(rd<Str>(r));
    case C::Cancelled: break;
    }
    return EngineError::Cancelled();
}

void Codec<SessionError>::write(Writer& w, const SessionError& v) {
    w.u32(1);
    writeAll(w, v.state(), v.event());
}
SessionError Codec<SessionError>::read(Reader& r) {
    r.caseIndex(1);
    Str state = rd<Str>(r);
    return SessionError::InvalidTransition(std::move(state), rd<Str>(r));
}

}  // namespace velto_core::detail
