// std::hash of the value mirrors: every field in declared order; a list as
// its count, then its elements; an enumeration as its case position from 0,
// then its payload.
#include "velto/core_binding.h"

namespace {

class Hasher {
public:
    template <class T>
    Hasher& feed(const T& v) {
        mix(std::hash<T>{}(v));
        return *this;
    }
    template <class T>
    Hasher& feed(const std::vector<T>& list) {
        mix(list.size());
        for (const auto& e : list) feed(e);
        return *this;
    }
    template <class... T>
    Hasher& all(const T&... fields) {
        (feed(fields), ...);
        return *this;
    }
    std::size_t value() const { return state_; }

private:
    void mix(std::size_t h) { state_ ^= h + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2); }
    std::size_t state_ = 0;
};

template <class E>
std::size_t position(E e) {
    return static_cast<std::size_t>(e);
}

}  // namespace

using namespace velto_core;

#define HASH_FIELDS(T, ...) \
    std::size_t std::hash<T>::operator()(const T& v) const noexcept { return Hasher().all(__VA_ARGS__).value(); }

HASH_FIELDS(Settings, v.hotkeyMode, v.hotkeyKey, v.language, v.rawMode, v.sttModelId, v.llmModelId, v.idleUnloadLlm,
            v.backtrackCorrection, v.voiceCommands)
HASH_FIELDS(CustomMode, v.id, v.name, v.instructions)
HASH_FIELDS(AppModeOverride, v.bundleId, v.modeId)
HASH_FIELDS(ResolvedMode, v.id, v.name, v.tone, v.instructions)
HASH_FIELDS(PromptContext, v.tone, v.modeInstructions, v.dictionaryTerms, v.language, v.backtrack, v.snippetTriggers,
            v.commandsApplied)
HASH_FIELDS(CleanupPrompt, v.system, v.user)
HASH_FIELDS(DictionaryEntry, v.term, v.soundsLike)
HASH_FIELDS(SnippetEntry, v.trigger, v.expansion)
HASH_FIELDS(ModelSpec, v.id, v.displayName, v.approxSizeMb)
HASH_FIELDS(TierRecommendation, v.tier, v.stt, v.llm)
HASH_FIELDS(TierOption, v.tier, v.label, v.recommendation, v.approxDiskMb, v.approxRamMb, v.speedHint, v.qualityHint)
#undef HASH_FIELDS

// Payload cases feed their message; the others only their position.
std::size_t std::hash<SessionState>::operator()(const SessionState& v) const noexcept {
    Hasher h;
    h.feed(position(v.kind()));
    if (v.kind() == SessionState::Case::error) h.feed(v.message());
    return h.value();
}
std::size_t std::hash<SessionEvent>::operator()(const SessionEvent& v) const noexcept {
    Hasher h;
    h.feed(position(v.kind()));
    if (v.kind() == SessionEvent::Case::fail) h.feed(v.message());
    return h.value();
}
std::size_t std::hash<EngineError>::operator()(const EngineError& v) const noexcept {
    Hasher h;
    h.feed(position(v.kind()));
    if (v.kind() != EngineError::Case::Cancelled) h.feed(v.message());
    return h.value();
}
std::size_t std::hash<SessionError>::operator()(const SessionError& v) const noexcept {
    return Hasher().all(position(v.kind()), v.state(), v.event()).value();
}
