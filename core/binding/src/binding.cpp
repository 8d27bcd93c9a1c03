#include <cstdio>
#include <cstdlib>

#include "detail.h"

namespace velto_core {

namespace detail {

void fatalError(const std::string& message) {
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

CoreByteBuffer toCore(const std::vector<std::uint8_t>& bytes) {
    ensureCoreInitialized();
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw std::length_error("a value larger than 2^31 - 1 bytes cannot cross the core interface");
    }
    CoreCallStatus status = freshStatus();
    CoreByteBuffer buf =
        velto_core_buffer_from_bytes(CoreBorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &status);
    if (status.code != CORE_CALL_SUCCESS) fatalError("the core could not allocate an argument buffer");
    return buf;
}

CoreByteBuffer toCore(const std::string& text) { return toCore(std::vector<std::uint8_t>(text.begin(), text.end())); }

void freeBuffer(CoreByteBuffer buf) {
    if (!buf.data && !buf.capacity) return;
    ensureCoreInitialized();
    CoreCallStatus status = freshStatus();
    velto_core_buffer_free(buf, &status);
    if (status.code != CORE_CALL_SUCCESS) fatalError("the core could not free a buffer");
}

std::string liftText(CoreByteBuffer buf) {
    std::string text = buf.data ? std::string(reinterpret_cast<const char*>(buf.data), buf.len) : std::string();
    freeBuffer(buf);
    return text;
}

template <class E>
void checkStatus(CoreCallStatus& status) {
    const CoreByteBuffer error = status.error_buf;
    status.error_buf = {0, 0, nullptr};
    switch (status.code) {
    case CORE_CALL_SUCCESS: freeBuffer(error); return;
    case CORE_CALL_ERROR:
        if constexpr (!std::is_void_v<E>) {
            throw lift<E>(error);
        } else {
            freeBuffer(error);
            throw CoreBindingError(CoreBindingError::Case::unexpectedCallError);
        }
    case CORE_CALL_PANIC: {
        std::string message = liftText(error);
        throw CoreBindingError::corePanic(message.empty() ? "Core panic" : std::move(message));
    }
    case CORE_CALL_CANCELLED: freeBuffer(error); fatalError("Cancellation not supported yet");
    default: freeBuffer(error); throw CoreBindingError(CoreBindingError::Case::unexpectedCallStatusCode);
    }
}
template void checkStatus<void>(CoreCallStatus&);
template void checkStatus<EngineError>(CoreCallStatus&);
template void checkStatus<SessionError>(CoreCallStatus&);

OwnedHandle::~OwnedHandle() {
    if (!ptr_) return;
    ensureCoreInitialized();
    infallible([&] { coreCall([&](CoreCallStatus* s) { ops_->release(ptr_, s); }); });
}

void* OwnedHandle::clone() const {
    if (!ptr_) fatalError(std::string("a method was called on a ") + ops_->name + " made without a core handle");
    ensureCoreInitialized();
    return infallible([&] { return coreCall([&](CoreCallStatus* s) { return ops_->clone(ptr_, s); }); });
}

// ---- the contract check

namespace {

enum class ContractResult { passed, versionMismatch, checksumMismatch };

ContractResult checkContract() {
    const ContractExpectation& expected = builtContract();
    if (velto_core_contract_version() != expected.version) return ContractResult::versionMismatch;
    std::uint16_t (*const core_sums[])() = {
#define CORE_SUM(kind, name, signature) &velto_core_checksum_##kind##_##name,
        VELTO_CORE_INTERFACE(CORE_SUM)
#undef CORE_SUM
    };
    for (std::size_t i = 0; i < std::size(core_sums); ++i) {
        if (core_sums[i]() != expected.checksums[i]) return ContractResult::checksumMismatch;
    }
    registerCallbackTables();
    return ContractResult::passed;
}

}  // namespace

const ContractExpectation& builtContract() {
    static const ContractExpectation built{VELTO_CORE_CONTRACT_VERSION,
                                           {
#define BUILT_SUM(kind, name, signature) \
    velto_core_interface_checksum(VELTO_CORE_INTERFACE_LINE(kind, name, signature)),
                                               VELTO_CORE_INTERFACE(BUILT_SUM)
#undef BUILT_SUM
                                           }};
    return built;
}

}  // namespace detail

void ensureCoreInitialized() {
    static const detail::ContractResult result = detail::checkContract();
    switch (result) {
    case detail::ContractResult::passed: return;
    case detail::ContractResult::versionMismatch:
        detail::fatalError(
            "the core interface contract version of libvelto_core.so does not match the version the application "
            "was built with; clean and rebuild the project");
    case detail::ContractResult::checksumMismatch:
        detail::fatalError(
            "a core interface checksum of libvelto_core.so does not match the checksum the application was "
            "built with; clean and rebuild the project");
    }
}

// ---- errors

namespace {

// Between double quotes; quotes, backslashes and control characters escaped.
std::string reflectQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", u);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

const char* engineCaseName(EngineError::Case c) {
    switch (c) {
    case EngineError::Case::Audio: return "Audio";
    case EngineError::Case::Transcription: return "Transcription";
    case EngineError::Case::Cleanup: return "Cleanup";
    case EngineError::Case::Insertion: return "Insertion";
    case EngineError::Case::Cancelled: break;
    }
    return "Cancelled";
}

}  // namespace

EngineError::EngineError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {
    description_ = std::string("Velto.EngineError.") + engineCaseName(kind_);
    if (kind_ != Case::Cancelled) description_ += "(message: " + reflectQuoted(message_) + ")";
}

SessionError::SessionError(std::string state, std::string event)
    : state_(std::move(state)),
      event_(std::move(event)),
      description_("Velto.SessionError.InvalidTransition(state: " + reflectQuoted(state_) +
                   ", event: " + reflectQuoted(event_) + ")") {}

CoreBindingError::CoreBindingError(Case kind, std::string message) : kind_(kind), message_(std::move(message)) {
    what_ = errorDescription();
}

std::string CoreBindingError::errorDescription() const {
    switch (kind_) {
    case Case::bufferOverflow: return "Reading the requested value would read past the end of the buffer";
    case Case::incompleteData: return "The buffer still has data after lifting its containing value";
    case Case::unexpectedOptionalTag: return "Unexpected optional tag; should be 0 or 1";
    case Case::unexpectedEnumCase: return "Raw enum value doesn't match any cases";
    case Case::unexpectedNullPointer: return "Raw pointer value was null";
    case Case::unexpectedCallStatusCode: return "Unexpected call status code from the core";
    case Case::unexpectedCallError: return "CALL_ERROR but no errorClass specified";
    case Case::unexpectedStaleHandle: return "The object in the handle map has been dropped already";
    case Case::corePanic: break;
    }
    return message_;
}

std::string CoreBindingError::description() const {
    switch (kind_) {
    case Case::bufferOverflow: return "bufferOverflow";
    case Case::incompleteData: return "incompleteData";
    case Case::unexpectedOptionalTag: return "unexpectedOptionalTag";
    case Case::unexpectedEnumCase: return "unexpectedEnumCase";
    case Case::unexpectedNullPointer: return "unexpectedNullPointer";
    case Case::unexpectedCallStatusCode: return "unexpectedCallStatusCode";
    case Case::unexpectedCallError: return "unexpectedCallError";
    case Case::unexpectedStaleHandle: return "unexpectedStaleHandle";
    case Case::corePanic: break;
    }
    return "corePanic(message: " + reflectQuoted(message_) + ")";
}

// ---- objects

using detail::coreCall;
using detail::infallible;
using detail::lift;
using detail::liftText;
using detail::lower;
using detail::toCore;

namespace {
const detail::HandleOps kSessionOps{"Session", velto_core_fn_clone_session, velto_core_fn_free_session};
const detail::HandleOps kPipelineOps{"Pipeline", velto_core_fn_clone_pipeline, velto_core_fn_free_pipeline};
const detail::HandleOps kDictionaryOps{"Dictionary", velto_core_fn_clone_dictionary, velto_core_fn_free_dictionary};
const detail::HandleOps kSnippetsOps{"Snippets", velto_core_fn_clone_snippets, velto_core_fn_free_snippets};

void* adopted(void* handle) {
    if (!handle) detail::fatalError("the core returned a null object handle");
    return handle;
}

template <class F>
void* construct(F&& call) {
    ensureCoreInitialized();
    return adopted(infallible([&] { return coreCall(call); }));
}
}  // namespace

Session::Session(UnsafeFromRawPointer, void* handle) : handle_(kSessionOps, adopted(handle)) {}
Session::Session(NoPointer) : handle_(kSessionOps, nullptr) {}
void* Session::clonePointer() const { return handle_.clone(); }
Session::Session()
    : handle_(kSessionOps, construct([](CoreCallStatus* s) { return velto_core_fn_constructor_session_new(s); })) {}
Session::~Session() = default;

SessionState Session::apply(const SessionEvent& event) {
    void* self = clonePointer();
    return lift<SessionState>(coreCall<SessionError>(
        [&](CoreCallStatus* s) { return velto_core_fn_method_session_apply(self, lower(event), s); }));
}

bool Session::isIdle() {
    void* self = clonePointer();
    return infallible([&] {
        return coreCall([&](CoreCallStatus* s) { return velto_core_fn_method_session_is_idle(self, s); }) != 0;
    });
}

SessionState Session::state() {
    void* self = clonePointer();
    return infallible([&] {
        return lift<SessionState>(
            coreCall([&](CoreCallStatus* s) { return velto_core_fn_method_session_state(self, s); }));
    });
}

Pipeline::Pipeline(UnsafeFromRawPointer, void* handle) : handle_(kPipelineOps, adopted(handle)) {}
Pipeline::Pipeline(NoPointer) : handle_(kPipelineOps, nullptr) {}
void* Pipeline::clonePointer() const { return handle_.clone(); }
Pipeline::~Pipeline() = default;

Pipeline::Pipeline(std::shared_ptr<SttEngine> stt, std::shared_ptr<LlmEngine> llm, std::shared_ptr<TextOutput> output,
                   const ResolvedMode& mode, const Settings& settings,
                   const std::vector<DictionaryEntry>& dictionaryEntries,
                   const std::vector<SnippetEntry>& snippetEntries)
    : handle_(kPipelineOps, construct([&](CoreCallStatus* s) {
                  // Registered only after the contract check (construct runs it first).
                  const std::uint64_t sttHandle = detail::registerCallback(std::move(stt));
                  const std::uint64_t llmHandle = detail::registerCallback(std::move(llm));
                  const std::uint64_t outputHandle = detail::registerCallback(std::move(output));
                  return velto_core_fn_constructor_pipeline_new(sttHandle, llmHandle, outputHandle, lower(mode),
                                                                lower(settings), lower(dictionaryEntries),
                                                                lower(snippetEntries), s);
              })) {}

std::string Pipeline::run(const std::vector<float>& samples, const Session& session,
                          std::shared_ptr<StateObserver> observer) {
    void* self = clonePointer();
    void* sessionRef = session.clonePointer();
    const std::uint64_t observerHandle = detail::registerCallback(std::move(observer));
    return liftText(coreCall<EngineError>([&](CoreCallStatus* s) {
        return velto_core_fn_method_pipeline_run(self, lower(samples), sessionRef, observerHandle, s);
    }));
}

Dictionary::Dictionary(UnsafeFromRawPointer, void* handle) : handle_(kDictionaryOps, adopted(handle)) {}
Dictionary::Dictionary(NoPointer) : handle_(kDictionaryOps, nullptr) {}
void* Dictionary::clonePointer() const { return handle_.clone(); }
Dictionary::Dictionary(const std::vector<DictionaryEntry>& entries)
    : handle_(kDictionaryOps, construct([&](CoreCallStatus* s) {
                  return velto_core_fn_constructor_dictionary_new(lower(entries), s);
              })) {}
Dictionary::~Dictionary() = default;

std::string Dictionary::apply(const std::string& transcript) {
    void* self = clonePointer();
    return infallible([&] {
        return liftText(coreCall(
            [&](CoreCallStatus* s) { return velto_core_fn_method_dictionary_apply(self, toCore(transcript), s); }));
    });
}

std::vector<std::string> Dictionary::terms() {
    void* self = clonePointer();
    return infallible([&] {
        return lift<std::vector<std::string>>(
            coreCall([&](CoreCallStatus* s) { return velto_core_fn_method_dictionary_terms(self, s); }));
    });
}

Snippets::Snippets(UnsafeFromRawPointer, void* handle) : handle_(kSnippetsOps, adopted(handle)) {}
Snippets::Snippets(NoPointer) : handle_(kSnippetsOps, nullptr) {}
void* Snippets::clonePointer() const { return handle_.clone(); }
Snippets::Snippets(const std::vector<SnippetEntry>& entries)
    : handle_(kSnippetsOps,
              construct([&](CoreCallStatus* s) { return velto_core_fn_constructor_snippets_new(lower(entries), s); })) {
}
Snippets::~Snippets() = default;

std::string Snippets::apply(const std::string& text) {
    void* self = clonePointer();
    return infallible([&] {
        return liftText(
            coreCall([&](CoreCallStatus* s) { return velto_core_fn_method_snippets_apply(self, toCore(text), s); }));
    });
}

std::vector<std::string> Snippets::triggers() {
    void* self = clonePointer();
    return infallible([&] {
        return lift<std::vector<std::string>>(
            coreCall([&](CoreCallStatus* s) { return velto_core_fn_method_snippets_triggers(self, s); }));
    });
}

// ---- free functions

namespace {
// A function call: contract check, the call, a result read exactly.
template <class T, class F>
T callFunction(F&& call) {
    ensureCoreInitialized();
    return infallible([&] {
        CoreByteBuffer result = coreCall(call);
        if constexpr (std::is_same_v<T, std::string>) {
            return liftText(result);
        } else {
            return lift<T>(result);
        }
    });
}
}  // namespace

ResolvedMode resolveMode(const std::string& bundleId, const std::optional<std::string>& quickModeId,
                         const std::vector<AppModeOverride>& overrides, const std::vector<CustomMode>& customModes) {
    return callFunction<ResolvedMode>([&](CoreCallStatus* s) {
        return velto_core_fn_func_resolve_mode(toCore(bundleId), lower(quickModeId), lower(overrides),
                                               lower(customModes), s);
    });
}

HardwareTier tierForMemory(std::uint64_t totalBytes) {
    return callFunction<HardwareTier>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_tier_for_memory(totalBytes, s); });
}

TierRecommendation recommendModels(HardwareTier tier) {
    return callFunction<TierRecommendation>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_recommend_models(lower(tier), s); });
}

Settings defaultSettings() {
    return callFunction<Settings>([](CoreCallStatus* s) { return velto_core_fn_func_default_settings(s); });
}

std::vector<TierOption> tierOptions() {
    return callFunction<std::vector<TierOption>>([](CoreCallStatus* s) { return velto_core_fn_func_tier_options(s); });
}

TierOption tierOption(HardwareTier tier) {
    return callFunction<TierOption>([&](CoreCallStatus* s) { return velto_core_fn_func_tier_option(lower(tier), s); });
}

ModelSpec whisperFallback() {
    return callFunction<ModelSpec>([](CoreCallStatus* s) { return velto_core_fn_func_whisper_fallback(s); });
}

std::vector<std::string> suggestSoundsLike(const std::string& term, const std::string& transcript) {
    return callFunction<std::vector<std::string>>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_suggest_sounds_like(toCore(term), toCore(transcript), s); });
}

bool voiceCommandsSupported(const std::string& language) {
    ensureCoreInitialized();
    return infallible([&] {
        return coreCall([&](CoreCallStatus* s) {
                   return velto_core_fn_func_voice_commands_supported(toCore(language), s);
               }) != 0;
    });
}

std::string applyVoiceCommands(const std::string& transcript, bool enabled) {
    return callFunction<std::string>([&](CoreCallStatus* s) {
        return velto_core_fn_func_apply_voice_commands(toCore(transcript), enabled ? 1 : 0, s);
    });
}

CleanupPrompt buildCleanupPrompt(const std::string& transcript, const PromptContext& ctx) {
    return callFunction<CleanupPrompt>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_build_cleanup_prompt(toCore(transcript), lower(ctx), s); });
}

std::string builtinModeId(ToneCategory tone) {
    return callFunction<std::string>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_builtin_mode_id(lower(tone), s); });
}

std::string builtinModeName(ToneCategory tone) {
    return callFunction<std::string>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_builtin_mode_name(lower(tone), s); });
}

std::optional<ToneCategory> builtinTone(const std::string& modeId) {
    return callFunction<std::optional<ToneCategory>>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_builtin_tone(toCore(modeId), s); });
}

TerminalPaste terminalPaste(const std::string& bundleId) {
    ensureCoreInitialized();
    const int8_t paste = infallible([&] {
        return coreCall([&](CoreCallStatus* s) { return velto_core_fn_func_terminal_paste(toCore(bundleId), s); });
    });
    switch (paste) {
    case 1: return TerminalPaste::ctrlShiftV;
    case 2: return TerminalPaste::shiftInsert;
    default: return TerminalPaste::none;
    }
}

ToneCategory categoryForBundle(const std::string& bundleId) {
    return callFunction<ToneCategory>(
        [&](CoreCallStatus* s) { return velto_core_fn_func_category_for_bundle(toCore(bundleId), s); });
}

}  // namespace velto_core
