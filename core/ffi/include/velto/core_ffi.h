/* The flat C interface of libvelto_core.so. Compiles as C and as C++.
 *
 * Compound values cross inside CoreByteBuffer in one encoding: big-endian
 * numbers; texts and lists as a 32-bit count then the bytes or elements;
 * optionals as a tag byte (0 none, 1 value); bools as one byte; enums as
 * their case number from 1, then the case's payload; records as their
 * fields in declared order. A top-level text argument or result is a buffer
 * holding just its UTF-8 bytes.
 *
 * Ownership: argument buffers are consumed by the core; result buffers and
 * the error buffer of a failed status belong to the caller, who frees them
 * with velto_core_buffer_free. Every entry that takes an object handle
 * consumes one reference of it. */
#ifndef VELTO_CORE_FFI_H
#define VELTO_CORE_FFI_H

#include <stdint.h>

#if defined(VELTO_CORE_BUILDING)
#define VELTO_CORE_API __attribute__((visibility("default")))
#else
#define VELTO_CORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreByteBuffer {
    uint64_t capacity;
    uint64_t len;
    uint8_t* data;
} CoreByteBuffer;

/* Bytes the caller lends to velto_core_buffer_from_bytes, which copies them. */
typedef struct CoreBorrowedBytes {
    int32_t len;
    const uint8_t* data;
} CoreBorrowedBytes;

enum {
    CORE_CALL_SUCCESS = 0,
    CORE_CALL_ERROR = 1, /* declared error, serialised in error_buf */
    CORE_CALL_PANIC = 2, /* unexpected failure, UTF-8 message in error_buf */
    CORE_CALL_CANCELLED = 3 /* reserved; never produced */
};

typedef struct CoreCallStatus {
    int8_t code;
    CoreByteBuffer error_buf;
} CoreCallStatus;

/* Callback tables the application registers once. The operation entry gets
 * the callback handle, its arguments (buffers the callee frees), a place for
 * the result and the status to fill; the release entry is called once when
 * the core drops the object behind a handle. */
typedef void (*VeltoCoreCallbackRelease)(uint64_t handle);

typedef struct VeltoCoreVTableSttEngine {
    void (*transcribe)(uint64_t handle, CoreByteBuffer samples, CoreByteBuffer* result, CoreCallStatus* status);
    VeltoCoreCallbackRelease release;
} VeltoCoreVTableSttEngine;

typedef struct VeltoCoreVTableLlmEngine {
    void (*refine)(uint64_t handle, CoreByteBuffer system, CoreByteBuffer user, CoreByteBuffer* result,
                   CoreCallStatus* status);
    VeltoCoreCallbackRelease release;
} VeltoCoreVTableLlmEngine;

typedef struct VeltoCoreVTableTextOutput {
    void (*insert)(uint64_t handle, CoreByteBuffer text, void* result, CoreCallStatus* status);
    VeltoCoreCallbackRelease release;
} VeltoCoreVTableTextOutput;

typedef struct VeltoCoreVTableStateObserver {
    void (*on_state)(uint64_t handle, CoreByteBuffer state, void* result, CoreCallStatus* status);
    VeltoCoreCallbackRelease release;
} VeltoCoreVTableStateObserver;

/* Object handles: one counted reference each. */
VELTO_CORE_API void* velto_core_fn_clone_dictionary(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_dictionary(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_pipeline(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_pipeline(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_session(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_session(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_snippets(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_snippets(void* ptr, CoreCallStatus* status);

/* Core-held callback objects. */
VELTO_CORE_API void* velto_core_fn_clone_llmengine(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_llmengine(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_stateobserver(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_stateobserver(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_sttengine(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_sttengine(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_clone_textoutput(void* ptr, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_free_textoutput(void* ptr, CoreCallStatus* status);

/* Constructors. */
VELTO_CORE_API void* velto_core_fn_constructor_dictionary_new(CoreByteBuffer entries, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_constructor_pipeline_new(uint64_t stt, uint64_t llm, uint64_t output,
                                                            CoreByteBuffer mode, CoreByteBuffer settings,
                                                            CoreByteBuffer dictionary_entries,
                                                            CoreByteBuffer snippet_entries, CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_constructor_session_new(CoreCallStatus* status);
VELTO_CORE_API void* velto_core_fn_constructor_snippets_new(CoreByteBuffer entries, CoreCallStatus* status);

/* Functions. */
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_apply_voice_commands(CoreByteBuffer transcript, int8_t enabled,
                                                                      CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_build_cleanup_prompt(CoreByteBuffer transcript, CoreByteBuffer ctx,
                                                                      CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_builtin_mode_id(CoreByteBuffer tone, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_builtin_mode_name(CoreByteBuffer tone, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_builtin_tone(CoreByteBuffer mode_id, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_category_for_bundle(CoreByteBuffer bundle_id, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_default_settings(CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_recommend_models(CoreByteBuffer tier, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_resolve_mode(CoreByteBuffer bundle_id, CoreByteBuffer quick_mode_id,
                                                              CoreByteBuffer overrides, CoreByteBuffer custom_modes,
                                                              CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_suggest_sounds_like(CoreByteBuffer term, CoreByteBuffer transcript,
                                                                     CoreCallStatus* status);
/* 0 not a terminal, 1 Ctrl+Shift+V, 2 Shift+Insert. */
VELTO_CORE_API int8_t velto_core_fn_func_terminal_paste(CoreByteBuffer bundle_id, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_tier_for_memory(uint64_t total_bytes, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_tier_option(CoreByteBuffer tier, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_tier_options(CoreCallStatus* status);
VELTO_CORE_API int8_t velto_core_fn_func_voice_commands_supported(CoreByteBuffer language, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_func_whisper_fallback(CoreCallStatus* status);

/* Methods; `ptr` is consumed. */
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_dictionary_apply(void* ptr, CoreByteBuffer transcript,
                                                                    CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_dictionary_terms(void* ptr, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_pipeline_run(void* ptr, CoreByteBuffer samples, void* session,
                                                                uint64_t observer, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_session_apply(void* ptr, CoreByteBuffer event,
                                                                 CoreCallStatus* status);
VELTO_CORE_API int8_t velto_core_fn_method_session_is_idle(void* ptr, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_session_state(void* ptr, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_snippets_apply(void* ptr, CoreByteBuffer text,
                                                                  CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_snippets_triggers(void* ptr, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_llmengine_refine(void* ptr, CoreByteBuffer system,
                                                                    CoreByteBuffer user, CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_method_stateobserver_on_state(void* ptr, CoreByteBuffer state,
                                                                CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_fn_method_sttengine_transcribe(void* ptr, CoreByteBuffer samples,
                                                                        CoreCallStatus* status);
VELTO_CORE_API void velto_core_fn_method_textoutput_insert(void* ptr, CoreByteBuffer text, CoreCallStatus* status);

/* Callback tables; the table must outlive the process's use of the core. */
VELTO_CORE_API void velto_core_fn_init_callback_vtable_llmengine(const VeltoCoreVTableLlmEngine* vtable);
VELTO_CORE_API void velto_core_fn_init_callback_vtable_stateobserver(const VeltoCoreVTableStateObserver* vtable);
VELTO_CORE_API void velto_core_fn_init_callback_vtable_sttengine(const VeltoCoreVTableSttEngine* vtable);
VELTO_CORE_API void velto_core_fn_init_callback_vtable_textoutput(const VeltoCoreVTableTextOutput* vtable);

/* Buffers of the core's allocator. */
VELTO_CORE_API CoreByteBuffer velto_core_buffer_alloc(uint64_t size, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_buffer_from_bytes(CoreBorrowedBytes bytes, CoreCallStatus* status);
VELTO_CORE_API void velto_core_buffer_free(CoreByteBuffer buf, CoreCallStatus* status);
VELTO_CORE_API CoreByteBuffer velto_core_buffer_reserve(CoreByteBuffer buf, uint64_t additional,
                                                        CoreCallStatus* status);

/* The interface definition both halves are built from: every constructor,
 * function and method with its signature, in checking order (functions,
 * methods, constructors). Each entry's checksum is a hash of its line, so
 * editing a signature here changes that checksum on both sides. */
#define VELTO_CORE_CONTRACT_VERSION 31u

#define VELTO_CORE_INTERFACE(X)                                                                        \
    X(func, apply_voice_commands, "transcript: string, enabled: bool -> string")                       \
    X(func, build_cleanup_prompt, "transcript: string, ctx: PromptContext -> CleanupPrompt")           \
    X(func, builtin_mode_id, "tone: ToneCategory -> string")                                           \
    X(func, builtin_mode_name, "tone: ToneCategory -> string")                                         \
    X(func, builtin_tone, "mode_id: string -> ToneCategory?")                                          \
    X(func, category_for_bundle, "bundle_id: string -> ToneCategory")                                  \
    X(func, default_settings, "-> Settings")                                                           \
    X(func, recommend_models, "tier: HardwareTier -> TierRecommendation")                              \
    X(func, resolve_mode,                                                                              \
      "bundle_id: string, quick_mode_id: string?, overrides: [AppModeOverride], "                      \
      "custom_modes: [CustomMode] -> ResolvedMode")                                                    \
    X(func, suggest_sounds_like, "term: string, transcript: string -> [string]")                       \
    X(func, terminal_paste, "bundle_id: string -> TerminalPaste")                                      \
    X(func, tier_for_memory, "total_bytes: u64 -> HardwareTier")                                       \
    X(func, tier_option, "tier: HardwareTier -> TierOption")                                           \
    X(func, tier_options, "-> [TierOption]")                                                           \
    X(func, voice_commands_supported, "language: string -> bool")                                      \
    X(func, whisper_fallback, "-> ModelSpec")                                                          \
    X(method, dictionary_apply, "self: Dictionary, transcript: string -> string")                      \
    X(method, dictionary_terms, "self: Dictionary -> [string]")                                        \
    X(method, pipeline_run,                                                                            \
      "self: Pipeline, samples: [f32], session: Session, observer: StateObserver -> string "           \
      "throws EngineError")                                                                            \
    X(method, session_apply, "self: Session, event: SessionEvent -> SessionState throws SessionError") \
    X(method, session_is_idle, "self: Session -> bool")                                                \
    X(method, session_state, "self: Session -> SessionState")                                          \
    X(method, snippets_apply, "self: Snippets, text: string -> string")                                \
    X(method, snippets_triggers, "self: Snippets -> [string]")                                         \
    X(method, llmengine_refine,                                                                        \
      "self: LlmEngine, system: string, user: string -> string "                                       \
      "throws EngineError")                                                                            \
    X(method, stateobserver_on_state, "self: StateObserver, state: SessionState")                      \
    X(method, sttengine_transcribe, "self: SttEngine, samples: [f32] -> string throws EngineError")    \
    X(method, textoutput_insert, "self: TextOutput, text: string throws EngineError")                  \
    X(constructor, dictionary_new, "entries: [DictionaryEntry] -> Dictionary")                         \
    X(constructor, pipeline_new,                                                                       \
      "stt: SttEngine, llm: LlmEngine, output: TextOutput, mode: ResolvedMode, settings: Settings, "   \
      "dictionary_entries: [DictionaryEntry], snippet_entries: [SnippetEntry] -> Pipeline")            \
    X(constructor, session_new, "-> Session")                                                          \
    X(constructor, snippets_new, "entries: [SnippetEntry] -> Snippets")

/* The text each checksum is computed from. */
#define VELTO_CORE_INTERFACE_LINE(kind, name, signature) #kind " " #name "(" signature ")"

VELTO_CORE_API uint32_t velto_core_contract_version(void);

#define VELTO_CORE_DECLARE_CHECKSUM(kind, name, signature) \
    VELTO_CORE_API uint16_t velto_core_checksum_##kind##_##name(void);
VELTO_CORE_INTERFACE(VELTO_CORE_DECLARE_CHECKSUM)
#undef VELTO_CORE_DECLARE_CHECKSUM

#ifdef __cplusplus
} /* extern "C" */

/* FNV-1a over the interface line, folded to 16 bits. */
constexpr uint16_t velto_core_interface_checksum(const char* line) {
    uint32_t h = 2166136261u;
    for (; *line; ++line) h = (h ^ static_cast<unsigned char>(*line)) * 16777619u;
    return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFFu));
}
#endif

#endif /* VELTO_CORE_FFI_H */
