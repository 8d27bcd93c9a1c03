// The exported entries of the prompt, catalogue and session families, the
// buffers, the callback objects and the contract constants.
#include <cstdlib>
#include <limits>

#include "callbacks.h"
#include "frame.h"
#include "velto/core/catalog.h"
#include "velto/core/prompt.h"
#include "velto/core/session.h"

using namespace velto::core;
using namespace velto::core::ffi;

namespace {
constexpr auto kMaxBufferSize = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}  // namespace

extern "C" {

// ---- buffers

CoreByteBuffer velto_core_buffer_alloc(uint64_t size, CoreCallStatus* status) {
    return guarded(status, [&] {
        if (size > kMaxBufferSize) throw std::length_error("buffer size " + std::to_string(size) + " is too large");
        if (size == 0) return CoreByteBuffer{0, 0, nullptr};
        auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
        if (!p) throw std::bad_alloc();
        return CoreByteBuffer{size, size, p};
    });
}

CoreByteBuffer velto_core_buffer_from_bytes(CoreBorrowedBytes bytes, CoreCallStatus* status) {
    return guarded(status, [&] {
        if (bytes.len < 0) throw std::length_error("negative byte count " + std::to_string(bytes.len));
        if (bytes.len > 0 && !bytes.data)
            throw std::invalid_argument("null data for " + std::to_string(bytes.len) + " bytes");
        return make_buffer(bytes.data, static_cast<std::size_t>(bytes.len));
    });
}

void velto_core_buffer_free(CoreByteBuffer buf, CoreCallStatus* status) {
    guarded(status, [&] { release_buffer(buf); });
}

CoreByteBuffer velto_core_buffer_reserve(CoreByteBuffer buf, uint64_t additional, CoreCallStatus* status) {
    return guarded(status, [&] {
        if (additional > kMaxBufferSize || buf.len + additional > kMaxBufferSize) {
            release_buffer(buf);
            throw std::length_error("buffer size too large");
        }
        const std::uint64_t wanted = buf.len + additional;
        if (wanted <= buf.capacity) return buf;
        auto* p = static_cast<std::uint8_t*>(std::realloc(buf.data, wanted));
        if (!p) {
            release_buffer(buf);
            throw std::bad_alloc();
        }
        return CoreByteBuffer{wanted, buf.len, p};
    });
}

// ---- session

void* velto_core_fn_clone_session(void* ptr, CoreCallStatus* status) {
    return guarded(status, [&] { return clone_handle<session::Session>(ptr); });
}
void velto_core_fn_free_session(void* ptr, CoreCallStatus* status) {
    guarded(status, [&] { release_handle<session::Session>(ptr); });
}

void* velto_core_fn_constructor_session_new(CoreCallStatus* status) {
    return guarded(status, [&] { return new_handle(session::Session::create()); });
}

CoreByteBuffer velto_core_fn_method_session_apply(void* ptr, CoreByteBuffer event, CoreCallStatus* status) {
    Consumed<session::Session> self(ptr, "ptr");
    OwnedBuffer event_buf(event);
    return guarded(status, [&] {
        auto next = self.get()->apply(lift<SessionEvent>(event_buf, "event"));
        if (auto* refused = std::get_if<SessionError>(&next)) {
            set_declared_error(status, *refused);
            return CoreByteBuffer{0, 0, nullptr};
        }
        return lower(std::get<SessionState>(next));
    });
}

int8_t velto_core_fn_method_session_is_idle(void* ptr, CoreCallStatus* status) {
    Consumed<session::Session> self(ptr, "ptr");
    return guarded(status, [&] { return static_cast<int8_t>(self.get()->is_idle() ? 1 : 0); });
}

CoreByteBuffer velto_core_fn_method_session_state(void* ptr, CoreCallStatus* status) {
    Consumed<session::Session> self(ptr, "ptr");
    return guarded(status, [&] { return lower(self.get()->state()); });
}

// ---- prompt and modes

CoreByteBuffer velto_core_fn_func_build_cleanup_prompt(CoreByteBuffer transcript, CoreByteBuffer ctx,
                                                       CoreCallStatus* status) {
    OwnedBuffer transcript_buf(transcript), ctx_buf(ctx);
    return guarded(status, [&] {
        const std::string t = lift_text(transcript_buf);
        return lower(prompt::build_cleanup_prompt(t, lift<PromptContext>(ctx_buf, "ctx")));
    });
}

CoreByteBuffer velto_core_fn_func_builtin_mode_id(CoreByteBuffer tone, CoreCallStatus* status) {
    OwnedBuffer tone_buf(tone);
    return guarded(status, [&] { return make_buffer(prompt::builtin_mode_id(lift<ToneCategory>(tone_buf, "tone"))); });
}

CoreByteBuffer velto_core_fn_func_builtin_mode_name(CoreByteBuffer tone, CoreCallStatus* status) {
    OwnedBuffer tone_buf(tone);
    return guarded(status,
                   [&] { return make_buffer(prompt::builtin_mode_name(lift<ToneCategory>(tone_buf, "tone"))); });
}

CoreByteBuffer velto_core_fn_func_builtin_tone(CoreByteBuffer mode_id, CoreCallStatus* status) {
    OwnedBuffer mode_id_buf(mode_id);
    return guarded(status, [&] { return lower(prompt::builtin_tone(lift_text(mode_id_buf))); });
}

CoreByteBuffer velto_core_fn_func_category_for_bundle(CoreByteBuffer bundle_id, CoreCallStatus* status) {
    OwnedBuffer bundle_buf(bundle_id);
    return guarded(status, [&] { return lower(prompt::category_for_bundle(lift_text(bundle_buf))); });
}

int8_t velto_core_fn_func_terminal_paste(CoreByteBuffer bundle_id, CoreCallStatus* status) {
    OwnedBuffer bundle_buf(bundle_id);
    return guarded(status, [&] { return static_cast<int8_t>(prompt::terminal_paste(lift_text(bundle_buf))); });
}

CoreByteBuffer velto_core_fn_func_resolve_mode(CoreByteBuffer bundle_id, CoreByteBuffer quick_mode_id,
                                               CoreByteBuffer overrides, CoreByteBuffer custom_modes,
                                               CoreCallStatus* status) {
    OwnedBuffer bundle_buf(bundle_id), quick_buf(quick_mode_id), overrides_buf(overrides), custom_buf(custom_modes);
    return guarded(status, [&] {
        const std::string bundle = lift_text(bundle_buf);
        const auto quick = lift<std::optional<std::string>>(quick_buf, "quick_mode_id");
        const auto o = lift<std::vector<AppModeOverride>>(overrides_buf, "overrides");
        const auto c = lift<std::vector<CustomMode>>(custom_buf, "custom_modes");
        return lower(prompt::resolve_mode(bundle, quick, o, c));
    });
}

// ---- tiers, catalogue, settings

CoreByteBuffer velto_core_fn_func_default_settings(CoreCallStatus* status) {
    return guarded(status, [&] { return lower(settings::default_settings()); });
}

CoreByteBuffer velto_core_fn_func_recommend_models(CoreByteBuffer tier, CoreCallStatus* status) {
    OwnedBuffer tier_buf(tier);
    return guarded(status, [&] { return lower(catalog::recommend_models(lift<HardwareTier>(tier_buf, "tier"))); });
}

CoreByteBuffer velto_core_fn_func_tier_for_memory(uint64_t total_bytes, CoreCallStatus* status) {
    return guarded(status, [&] { return lower(tier_for_memory(total_bytes)); });
}

CoreByteBuffer velto_core_fn_func_tier_option(CoreByteBuffer tier, CoreCallStatus* status) {
    OwnedBuffer tier_buf(tier);
    return guarded(status, [&] { return lower(catalog::tier_option(lift<HardwareTier>(tier_buf, "tier"))); });
}

CoreByteBuffer velto_core_fn_func_tier_options(CoreCallStatus* status) {
    return guarded(status, [&] { return lower(catalog::tier_options()); });
}

CoreByteBuffer velto_core_fn_func_whisper_fallback(CoreCallStatus* status) {
    return guarded(status, [&] { return lower(catalog::whisper_fallback()); });
}

// ---- callback tables and core-held callback objects

void velto_core_fn_init_callback_vtable_llmengine(const VeltoCoreVTableLlmEngine* vtable) { register_table(vtable); }
void velto_core_fn_init_callback_vtable_stateobserver(const VeltoCoreVTableStateObserver* vtable) {
    register_table(vtable);
}
void velto_core_fn_init_callback_vtable_sttengine(const VeltoCoreVTableSttEngine* vtable) { register_table(vtable); }
void velto_core_fn_init_callback_vtable_textoutput(const VeltoCoreVTableTextOutput* vtable) { register_table(vtable); }

#define CALLBACK_OBJECT_HANDLES(iface, Type)                               \
    void* velto_core_fn_clone_##iface(void* ptr, CoreCallStatus* status) { \
        return guarded(status, [&] { return clone_handle<Type>(ptr); });   \
    }                                                                      \
    void velto_core_fn_free_##iface(void* ptr, CoreCallStatus* status) {   \
        guarded(status, [&] { release_handle<Type>(ptr); });               \
    }
CALLBACK_OBJECT_HANDLES(llmengine, LlmCallback)
CALLBACK_OBJECT_HANDLES(stateobserver, ObserverCallback)
CALLBACK_OBJECT_HANDLES(sttengine, SttCallback)
CALLBACK_OBJECT_HANDLES(textoutput, OutputCallback)
#undef CALLBACK_OBJECT_HANDLES

// A call that may fail with an EngineError reports it as status 1.
#define ENGINE_CALL(expr)              \
    try {                              \
        return expr;                   \
    } catch (const EngineError& e) {   \
        set_declared_error(status, e); \
    }

CoreByteBuffer velto_core_fn_method_llmengine_refine(void* ptr, CoreByteBuffer system, CoreByteBuffer user,
                                                     CoreCallStatus* status) {
    Consumed<LlmCallback> self(ptr, "ptr");
    OwnedBuffer system_buf(system), user_buf(user);
    return guarded(status, [&]() -> CoreByteBuffer {
        ENGINE_CALL(make_buffer(self.get()->refine(lift_text(system_buf), lift_text(user_buf))))
        return {0, 0, nullptr};
    });
}

void velto_core_fn_method_stateobserver_on_state(void* ptr, CoreByteBuffer state, CoreCallStatus* status) {
    Consumed<ObserverCallback> self(ptr, "ptr");
    OwnedBuffer state_buf(state);
    guarded(status, [&] {
        try {
            self.get()->on_state(lift<SessionState>(state_buf, "state"));
        } catch (const EngineError&) {
            throw std::runtime_error(std::string(pipeline::kObserverDeclaredError));
        } catch (const pipeline::CallbackFailure& f) {
            throw std::runtime_error(pipeline::observer_failure_text(f.description));
        }
    });
}

CoreByteBuffer velto_core_fn_method_sttengine_transcribe(void* ptr, CoreByteBuffer samples, CoreCallStatus* status) {
    Consumed<SttCallback> self(ptr, "ptr");
    OwnedBuffer samples_buf(samples);
    return guarded(status, [&]() -> CoreByteBuffer {
        ENGINE_CALL(make_buffer(self.get()->transcribe(lift<std::vector<float>>(samples_buf, "samples"))))
        return {0, 0, nullptr};
    });
}

void velto_core_fn_method_textoutput_insert(void* ptr, CoreByteBuffer text, CoreCallStatus* status) {
    Consumed<OutputCallback> self(ptr, "ptr");
    OwnedBuffer text_buf(text);
    guarded(status, [&] { ENGINE_CALL(self.get()->insert(lift_text(text_buf))) });
}
#undef ENGINE_CALL

// ---- contract

uint32_t velto_core_contract_version(void) { return VELTO_CORE_CONTRACT_VERSION; }

#define DEFINE_CHECKSUM(kind, name, signature)                                                                    \
    uint16_t velto_core_checksum_##kind##_##name(void) {                                                          \
        constexpr uint16_t sum = velto_core_interface_checksum(VELTO_CORE_INTERFACE_LINE(kind, name, signature)); \
        return sum;                                                                                               \
    }
VELTO_CORE_INTERFACE(DEFINE_CHECKSUM)
#undef DEFINE_CHECKSUM

}  // extern "C"
