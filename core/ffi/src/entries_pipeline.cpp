// The exported entries of the utterance pipeline.
#include "callbacks.h"
#include "frame.h"

using namespace velto::core;
using namespace velto::core::ffi;

namespace {

template <class Callback>
std::shared_ptr<Callback> adopt_callback(std::uint64_t handle) {
    return std::make_shared<Callback>(handle);
}

void refuse_zero(std::uint64_t handle, const char* name) {
    if (handle == 0) fail_arg(name, LiftError("callback handle 0"));
}

}  // namespace

extern "C" {

void* velto_core_fn_clone_pipeline(void* ptr, CoreCallStatus* status) {
    return guarded(status, [&] { return clone_handle<pipeline::Pipeline>(ptr); });
}
void velto_core_fn_free_pipeline(void* ptr, CoreCallStatus* status) {
    guarded(status, [&] { release_handle<pipeline::Pipeline>(ptr); });
}

void* velto_core_fn_constructor_pipeline_new(uint64_t stt, uint64_t llm, uint64_t output, CoreByteBuffer mode,
                                             CoreByteBuffer settings, CoreByteBuffer dictionary_entries,
                                             CoreByteBuffer snippet_entries, CoreCallStatus* status) {
    OwnedBuffer mode_buf(mode), settings_buf(settings), dictionary_buf(dictionary_entries),
        snippets_buf(snippet_entries);
    return guarded(status, [&]() -> void* {
        // Adopted before anything can fail, so every handle is released once
        // whatever happens next.
        auto stt_cb = stt ? adopt_callback<SttCallback>(stt) : nullptr;
        auto llm_cb = llm ? adopt_callback<LlmCallback>(llm) : nullptr;
        auto output_cb = output ? adopt_callback<OutputCallback>(output) : nullptr;
        refuse_zero(stt, "stt");
        refuse_zero(llm, "llm");
        refuse_zero(output, "output");
        auto m = lift<ResolvedMode>(mode_buf, "mode");
        auto s = lift<Settings>(settings_buf, "settings");
        auto d = lift<std::vector<DictionaryEntry>>(dictionary_buf, "dictionary_entries");
        auto e = lift<std::vector<SnippetEntry>>(snippets_buf, "snippet_entries");
        return new_handle(std::make_shared<pipeline::Pipeline>(std::move(stt_cb), std::move(llm_cb),
                                                               std::move(output_cb), std::move(m), std::move(s),
                                                               std::move(d), std::move(e)));
    });
}

CoreByteBuffer velto_core_fn_method_pipeline_run(void* ptr, CoreByteBuffer samples, void* session, uint64_t observer,
                                                 CoreCallStatus* status) {
    Consumed<pipeline::Pipeline> self(ptr, "ptr");
    OwnedBuffer samples_buf(samples);
    Consumed<session::Session> session_ref(session, "session");
    return guarded(status, [&]() -> CoreByteBuffer {
        // Held until run returns, then released on every path.
        auto observer_cb = observer ? adopt_callback<ObserverCallback>(observer) : nullptr;
        const auto& pipeline = self.get();
        auto lifted = lift<std::vector<float>>(samples_buf, "samples");
        const auto& s = session_ref.get();
        refuse_zero(observer, "observer");
        auto result = pipeline->run(std::move(lifted), s, observer_cb);
        if (auto* text = std::get_if<std::string>(&result)) return make_buffer(*text);
        if (auto* error = std::get_if<EngineError>(&result)) {
            set_declared_error(status, *error);
        } else {
            set_panic(status, std::get<pipeline::UnexpectedFailure>(result).message);
        }
        return {0, 0, nullptr};
    });
}

}  // extern "C"
