// The dictation core as the application sees it: value types mirroring the
// core's records, the core's objects as classes, its free functions, and the
// four callback protocols application objects implement. This is the only
// user of the core's C interface; nothing else in the application includes
// that header.
//
// Every call runs the one-time contract check first (ensureCoreInitialized).
// Only Session::apply (SessionError) and Pipeline::run (EngineError, or
// CoreBindingError corePanic) throw; any other failure is a broken invariant
// and stops the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CoreCallStatus;

namespace velto_core {

// ---- enumerations

enum class HardwareTier : std::uint8_t { ram8, ram16, ram32Plus };
enum class HotkeyMode : std::uint8_t { hold, toggle };
enum class ToneCategory : std::uint8_t { formal, casual, technical, neutral };

// ---- records: memberwise construction only, equality over all fields

struct Settings {
    Settings(HotkeyMode hotkeyMode, std::string hotkeyKey, std::string language, bool rawMode, std::string sttModelId,
             std::string llmModelId, bool idleUnloadLlm, bool backtrackCorrection, bool voiceCommands)
        : hotkeyMode(hotkeyMode),
          hotkeyKey(std::move(hotkeyKey)),
          language(std::move(language)),
          rawMode(rawMode),
          sttModelId(std::move(sttModelId)),
          llmModelId(std::move(llmModelId)),
          idleUnloadLlm(idleUnloadLlm),
          backtrackCorrection(backtrackCorrection),
          voiceCommands(voiceCommands) {}
    HotkeyMode hotkeyMode;
    std::string hotkeyKey;
    std::string language;
    bool rawMode;
    std::string sttModelId;
    std::string llmModelId;
    bool idleUnloadLlm;
    bool backtrackCorrection;
    bool voiceCommands;
    bool operator==(const Settings&) const = default;
};

struct CustomMode {
    CustomMode(std::string id, std::string name, std::string instructions)
        : id(std::move(id)), name(std::move(name)), instructions(std::move(instructions)) {}
    std::string id;
    std::string name;
    std::string instructions;
    bool operator==(const CustomMode&) const = default;
};

struct AppModeOverride {
    AppModeOverride(std::string bundleId, std::string modeId)
        : bundleId(std::move(bundleId)), modeId(std::move(modeId)) {}
    std::string bundleId;
    std::string modeId;
    bool operator==(const AppModeOverride&) const = default;
};

struct ResolvedMode {
    ResolvedMode(std::string id, std::string name, ToneCategory tone, std::string instructions)
        : id(std::move(id)), name(std::move(name)), tone(tone), instructions(std::move(instructions)) {}
    std::string id;
    std::string name;
    ToneCategory tone;
    std::string instructions;
    bool operator==(const ResolvedMode&) const = default;
};

struct PromptContext {
    PromptContext(ToneCategory tone, std::string modeInstructions, std::vector<std::string> dictionaryTerms,
                  std::string language, bool backtrack, std::vector<std::string> snippetTriggers, bool commandsApplied)
        : tone(tone),
          modeInstructions(std::move(modeInstructions)),
          dictionaryTerms(std::move(dictionaryTerms)),
          language(std::move(language)),
          backtrack(backtrack),
          snippetTriggers(std::move(snippetTriggers)),
          commandsApplied(commandsApplied) {}
    ToneCategory tone;
    std::string modeInstructions;
    std::vector<std::string> dictionaryTerms;
    std::string language;
    bool backtrack;
    std::vector<std::string> snippetTriggers;
    bool commandsApplied;
    bool operator==(const PromptContext&) const = default;
};

struct CleanupPrompt {
    CleanupPrompt(std::string system, std::string user) : system(std::move(system)), user(std::move(user)) {}
    std::string system;
    std::string user;
    bool operator==(const CleanupPrompt&) const = default;
};

struct DictionaryEntry {
    DictionaryEntry(std::string term, std::vector<std::string> soundsLike)
        : term(std::move(term)), soundsLike(std::move(soundsLike)) {}
    std::string term;
    std::vector<std::string> soundsLike;
    bool operator==(const DictionaryEntry&) const = default;
};

struct SnippetEntry {
    SnippetEntry(std::string trigger, std::string expansion)
        : trigger(std::move(trigger)), expansion(std::move(expansion)) {}
    std::string trigger;
    std::string expansion;
    bool operator==(const SnippetEntry&) const = default;
};

struct ModelSpec {
    ModelSpec(std::string id, std::string displayName, std::uint32_t approxSizeMb)
        : id(std::move(id)), displayName(std::move(displayName)), approxSizeMb(approxSizeMb) {}
    std::string id;
    std::string displayName;
    std::uint32_t approxSizeMb;
    bool operator==(const ModelSpec&) const = default;
};

struct TierRecommendation {
    TierRecommendation(HardwareTier tier, ModelSpec stt, ModelSpec llm)
        : tier(tier), stt(std::move(stt)), llm(std::move(llm)) {}
    HardwareTier tier;
    ModelSpec stt;
    ModelSpec llm;
    bool operator==(const TierRecommendation&) const = default;
};

struct TierOption {
    TierOption(HardwareTier tier, std::string label, TierRecommendation recommendation, std::uint32_t approxDiskMb,
               std::uint32_t approxRamMb, std::string speedHint, std::string qualityHint)
        : tier(tier),
          label(std::move(label)),
          recommendation(std::move(recommendation)),
          approxDiskMb(approxDiskMb),
          approxRamMb(approxRamMb),
          speedHint(std::move(speedHint)),
          qualityHint(std::move(qualityHint)) {}
    HardwareTier tier;
    std::string label;
    TierRecommendation recommendation;
    std::uint32_t approxDiskMb;
    std::uint32_t approxRamMb;
    std::string speedHint;
    std::string qualityHint;
    bool operator==(const TierOption&) const = default;
};

// ---- enumerations with payloads

class SessionState {
public:
    enum class Case : std::uint8_t { idle, recording, transcribing, refining, inserting, error, cancelled };
    static SessionState idle() { return SessionState(Case::idle, {}); }
    static SessionState recording() { return SessionState(Case::recording, {}); }
    static SessionState transcribing() { return SessionState(Case::transcribing, {}); }
    static SessionState refining() { return SessionState(Case::refining, {}); }
    static SessionState inserting() { return SessionState(Case::inserting, {}); }
    static SessionState error(std::string message) { return SessionState(Case::error, std::move(message)); }
    static SessionState cancelled() { return SessionState(Case::cancelled, {}); }

    Case kind() const { return kind_; }
    // The payload of `error`; empty for every other case.
    const std::string& message() const { return message_; }
    bool operator==(const SessionState&) const = default;

private:
    SessionState(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

class SessionEvent {
public:
    enum class Case : std::uint8_t {
        startRecording,
        stopRecording,
        transcriptionReady,
        skipRefinement,
        refinementReady,
        insertionDone,
        cancel,
        fail,
        reset
    };
    static SessionEvent startRecording() { return SessionEvent(Case::startRecording, {}); }
    static SessionEvent stopRecording() { return SessionEvent(Case::stopRecording, {}); }
    static SessionEvent transcriptionReady() { return SessionEvent(Case::transcriptionReady, {}); }
    static SessionEvent skipRefinement() { return SessionEvent(Case::skipRefinement, {}); }
    static SessionEvent refinementReady() { return SessionEvent(Case::refinementReady, {}); }
    static SessionEvent insertionDone() { return SessionEvent(Case::insertionDone, {}); }
    static SessionEvent cancel() { return SessionEvent(Case::cancel, {}); }
    static SessionEvent fail(std::string message) { return SessionEvent(Case::fail, std::move(message)); }
    static SessionEvent reset() { return SessionEvent(Case::reset, {}); }

    Case kind() const { return kind_; }
    // The payload of `fail`; empty for every other case.
    const std::string& message() const { return message_; }
    bool operator==(const SessionEvent&) const = default;

private:
    SessionEvent(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Case kind_;
    std::string message_;
};

// ---- errors

// What the engines throw and Pipeline::run rethrows.
class EngineError : public std::exception {
public:
    enum class Case : std::uint8_t { Audio, Transcription, Cleanup, Insertion, Cancelled };
    static EngineError Audio(std::string message) { return EngineError(Case::Audio, std::move(message)); }
    static EngineError Transcription(std::string message) {
        return EngineError(Case::Transcription, std::move(message));
    }
    static EngineError Cleanup(std::string message) { return EngineError(Case::Cleanup, std::move(message)); }
    static EngineError Insertion(std::string message) { return EngineError(Case::Insertion, std::move(message)); }
    static EngineError Cancelled() { return EngineError(Case::Cancelled, {}); }

    Case kind() const { return kind_; }
    // The payload; empty for Cancelled.
    const std::string& message() const { return message_; }
    // The reflection text, e.g. Velto.EngineError.Transcription(message: "…").
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const EngineError& o) const { return kind_ == o.kind_ && message_ == o.message_; }

private:
    EngineError(Case kind, std::string message);
    Case kind_;
    std::string message_;
    std::string description_;
};

// An event the session refused in its current state.
class SessionError : public std::exception {
public:
    enum class Case : std::uint8_t { InvalidTransition };
    static SessionError InvalidTransition(std::string state, std::string event) {
        return SessionError(std::move(state), std::move(event));
    }

    Case kind() const { return Case::InvalidTransition; }
    const std::string& state() const { return state_; }
    const std::string& event() const { return event_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const SessionError& o) const { return state_ == o.state_ && event_ == o.event_; }

private:
    SessionError(std::string state, std::string event);
    std::string state_;
    std::string event_;
    std::string description_;
};

// This layer's own failures.
class CoreBindingError : public std::exception {
public:
    enum class Case : std::uint8_t {
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCallStatusCode,
        unexpectedCallError,
        unexpectedStaleHandle,
        corePanic
    };
    explicit CoreBindingError(Case kind) : CoreBindingError(kind, {}) {}
    static CoreBindingError corePanic(std::string message) {
        return CoreBindingError(Case::corePanic, std::move(message));
    }

    Case kind() const { return kind_; }
    // The payload of corePanic: the core's text.
    const std::string& message() const { return message_; }
    // The fixed text of the case; corePanic gives its message.
    std::string errorDescription() const;
    // The plain description: the case name, with its payload for corePanic.
    std::string description() const;
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const CoreBindingError& o) const { return kind_ == o.kind_ && message_ == o.message_; }

private:
    CoreBindingError(Case kind, std::string message);
    Case kind_;
    std::string message_;
    std::string what_;
};

// ---- callback protocols, implemented by the application

class SttEngine {
public:
    virtual ~SttEngine() = default;
    // 16 kHz mono samples to text; throws EngineError or anything else.
    virtual std::string transcribe(const std::vector<float>& samples) = 0;
};

class LlmEngine {
public:
    virtual ~LlmEngine() = default;
    virtual std::string refine(const std::string& system, const std::string& user) = 0;
};

class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void insert(const std::string& text) = 0;
};

class StateObserver {
public:
    virtual ~StateObserver() = default;
    // Must not throw.
    virtual void onState(const SessionState& state) = 0;
};

// ---- object classes

namespace detail {
// The core entries that clone and release one kind of handle.
struct HandleOps {
    const char* name;
    void* (*clone)(void*, CoreCallStatus*);
    void (*release)(void*, CoreCallStatus*);
};

// One optional core reference, given back to the core on destruction.
class OwnedHandle {
public:
    OwnedHandle(const HandleOps& ops, void* ptr) : ops_(&ops), ptr_(ptr) {}
    ~OwnedHandle();
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    // A second reference for one call; a stop if there is no handle.
    void* clone() const;
    void* raw() const { return ptr_; }

private:
    const HandleOps* ops_;
    void* ptr_;
};
}  // namespace detail

// The empty marker of the no-handle initializer.
struct NoPointer {};
// The label of the adopting initializer.
struct UnsafeFromRawPointer {};
inline constexpr NoPointer noPointer{};
inline constexpr UnsafeFromRawPointer unsafeFromRawPointer{};

class SessionProtocol {
public:
    virtual ~SessionProtocol() = default;
    virtual SessionState apply(const SessionEvent& event) = 0;
    virtual bool isIdle() = 0;
    virtual SessionState state() = 0;
};

class PipelineProtocol;
class Session;

class Session final : public SessionProtocol {
public:
    Session(UnsafeFromRawPointer, void* handle);  // adopts one core reference
    explicit Session(NoPointer);
    void* clonePointer() const;
    SessionState apply(const SessionEvent& event) override;
    bool isIdle() override;
    SessionState state() override;

    Session();  // a new session in Idle
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

private:
    detail::OwnedHandle handle_;
};

class PipelineProtocol {
public:
    virtual ~PipelineProtocol() = default;
    virtual std::string run(const std::vector<float>& samples, const Session& session,
                            std::shared_ptr<StateObserver> observer) = 0;
};

class Pipeline final : public PipelineProtocol {
public:
    Pipeline(UnsafeFromRawPointer, void* handle);
    explicit Pipeline(NoPointer);
    void* clonePointer() const;
    // The inserted text; throws EngineError, or CoreBindingError corePanic
    // when an engine failed with anything else.
    std::string run(const std::vector<float>& samples, const Session& session,
                    std::shared_ptr<StateObserver> observer) override;

    Pipeline(std::shared_ptr<SttEngine> stt, std::shared_ptr<LlmEngine> llm, std::shared_ptr<TextOutput> output,
             const ResolvedMode& mode, const Settings& settings, const std::vector<DictionaryEntry>& dictionaryEntries,
             const std::vector<SnippetEntry>& snippetEntries);
    ~Pipeline() override;
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

private:
    detail::OwnedHandle handle_;
};

class DictionaryProtocol {
public:
    virtual ~DictionaryProtocol() = default;
    virtual std::string apply(const std::string& transcript) = 0;
    virtual std::vector<std::string> terms() = 0;
};

class Dictionary final : public DictionaryProtocol {
public:
    Dictionary(UnsafeFromRawPointer, void* handle);
    explicit Dictionary(NoPointer);
    void* clonePointer() const;
    std::string apply(const std::string& transcript) override;
    std::vector<std::string> terms() override;

    explicit Dictionary(const std::vector<DictionaryEntry>& entries);
    ~Dictionary() override;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

private:
    detail::OwnedHandle handle_;
};

class SnippetsProtocol {
public:
    virtual ~SnippetsProtocol() = default;
    virtual std::string apply(const std::string& text) = 0;
    virtual std::vector<std::string> triggers() = 0;
};

class Snippets final : public SnippetsProtocol {
public:
    Snippets(UnsafeFromRawPointer, void* handle);
    explicit Snippets(NoPointer);
    void* clonePointer() const;
    std::string apply(const std::string& text) override;
    std::vector<std::string> triggers() override;

    explicit Snippets(const std::vector<SnippetEntry>& entries);
    ~Snippets() override;
    Snippets(const Snippets&) = delete;
    Snippets& operator=(const Snippets&) = delete;

private:
    detail::OwnedHandle handle_;
};

// ---- callback objects held by the core
//
// Wrappers for a callback object that lives in the core, called through the
// core's method entries. No core function returns one, so the application
// never makes one; they complete the interface.

class SttEngineImpl final : public SttEngine {
public:
    SttEngineImpl(UnsafeFromRawPointer, void* handle);
    explicit SttEngineImpl(NoPointer);
    void* clonePointer() const;
    std::string transcribe(const std::vector<float>& samples) override;
    ~SttEngineImpl() override;
    SttEngineImpl(const SttEngineImpl&) = delete;
    SttEngineImpl& operator=(const SttEngineImpl&) = delete;

private:
    detail::OwnedHandle handle_;
};

class LlmEngineImpl final : public LlmEngine {
public:
    LlmEngineImpl(UnsafeFromRawPointer, void* handle);
    explicit LlmEngineImpl(NoPointer);
    void* clonePointer() const;
    std::string refine(const std::string& system, const std::string& user) override;
    ~LlmEngineImpl() override;
    LlmEngineImpl(const LlmEngineImpl&) = delete;
    LlmEngineImpl& operator=(const LlmEngineImpl&) = delete;

private:
    detail::OwnedHandle handle_;
};

class TextOutputImpl final : public TextOutput {
public:
    TextOutputImpl(UnsafeFromRawPointer, void* handle);
    explicit TextOutputImpl(NoPointer);
    void* clonePointer() const;
    void insert(const std::string& text) override;
    ~TextOutputImpl() override;
    TextOutputImpl(const TextOutputImpl&) = delete;
    TextOutputImpl& operator=(const TextOutputImpl&) = delete;

private:
    detail::OwnedHandle handle_;
};

class StateObserverImpl final : public StateObserver {
public:
    StateObserverImpl(UnsafeFromRawPointer, void* handle);
    explicit StateObserverImpl(NoPointer);
    void* clonePointer() const;
    void onState(const SessionState& state) override;
    ~StateObserverImpl() override;
    StateObserverImpl(const StateObserverImpl&) = delete;
    StateObserverImpl& operator=(const StateObserverImpl&) = delete;

private:
    detail::OwnedHandle handle_;
};

// ---- free functions

ResolvedMode resolveMode(const std::string& bundleId, const std::optional<std::string>& quickModeId,
                         const std::vector<AppModeOverride>& overrides, const std::vector<CustomMode>& customModes);
HardwareTier tierForMemory(std::uint64_t totalBytes);
TierRecommendation recommendModels(HardwareTier tier);
Settings defaultSettings();
std::vector<TierOption> tierOptions();
TierOption tierOption(HardwareTier tier);
ModelSpec whisperFallback();
std::vector<std::string> suggestSoundsLike(const std::string& term, const std::string& transcript);
bool voiceCommandsSupported(const std::string& language);
std::string applyVoiceCommands(const std::string& transcript, bool enabled);
CleanupPrompt buildCleanupPrompt(const std::string& transcript, const PromptContext& ctx);
std::string builtinModeId(ToneCategory tone);
std::string builtinModeName(ToneCategory tone);
std::optional<ToneCategory> builtinTone(const std::string& modeId);
ToneCategory categoryForBundle(const std::string& bundleId);
// How a terminal of the tone table pastes; none for any other application.
enum class TerminalPaste : std::uint8_t { none, ctrlShiftV, shiftInsert };
TerminalPaste terminalPaste(const std::string& bundleId);

// The one-time contract check: version, checksums, then the callback
// tables. A mismatch stops the process, now and on every later call.
void ensureCoreInitialized();

}  // namespace velto_core

// ---- hashing: fields in declared order, a list as its count then elements

#define VELTO_CORE_DECLARE_HASH(T)                                     \
    template <>                                                        \
    struct std::hash<velto_core::T> {                                  \
        std::size_t operator()(const velto_core::T& v) const noexcept; \
    };
VELTO_CORE_DECLARE_HASH(Settings)
VELTO_CORE_DECLARE_HASH(CustomMode)
VELTO_CORE_DECLARE_HASH(AppModeOverride)
VELTO_CORE_DECLARE_HASH(ResolvedMode)
VELTO_CORE_DECLARE_HASH(PromptContext)
VELTO_CORE_DECLARE_HASH(CleanupPrompt)
VELTO_CORE_DECLARE_HASH(DictionaryEntry)
VELTO_CORE_DECLARE_HASH(SnippetEntry)
VELTO_CORE_DECLARE_HASH(ModelSpec)
VELTO_CORE_DECLARE_HASH(TierRecommendation)
VELTO_CORE_DECLARE_HASH(TierOption)
VELTO_CORE_DECLARE_HASH(SessionState)
VELTO_CORE_DECLARE_HASH(SessionEvent)
VELTO_CORE_DECLARE_HASH(EngineError)
VELTO_CORE_DECLARE_HASH(SessionError)
#undef VELTO_CORE_DECLARE_HASH
