// The exported entries of the dictionary, snippet and voice-command passes.
#include "frame.h"
#include "velto/core/commands.h"
#include "velto/core/dictionary.h"
#include "velto/core/snippets.h"

using namespace velto::core;
using namespace velto::core::ffi;

extern "C" {

void* velto_core_fn_clone_dictionary(void* ptr, CoreCallStatus* status) {
    return guarded(status, [&] { return clone_handle<dictionary::Dictionary>(ptr); });
}
void velto_core_fn_free_dictionary(void* ptr, CoreCallStatus* status) {
    guarded(status, [&] { release_handle<dictionary::Dictionary>(ptr); });
}

void* velto_core_fn_constructor_dictionary_new(CoreByteBuffer entries, CoreCallStatus* status) {
    OwnedBuffer entries_buf(entries);
    return guarded(status, [&] {
        return new_handle(
            std::make_shared<dictionary::Dictionary>(lift<std::vector<DictionaryEntry>>(entries_buf, "entries")));
    });
}

CoreByteBuffer velto_core_fn_method_dictionary_apply(void* ptr, CoreByteBuffer transcript, CoreCallStatus* status) {
    Consumed<dictionary::Dictionary> self(ptr, "ptr");
    OwnedBuffer transcript_buf(transcript);
    return guarded(status, [&] { return make_buffer(self.get()->apply(lift_text(transcript_buf))); });
}

CoreByteBuffer velto_core_fn_method_dictionary_terms(void* ptr, CoreCallStatus* status) {
    Consumed<dictionary::Dictionary> self(ptr, "ptr");
    return guarded(status, [&] { return lower(self.get()->terms()); });
}

CoreByteBuffer velto_core_fn_func_suggest_sounds_like(CoreByteBuffer term, CoreByteBuffer transcript,
                                                      CoreCallStatus* status) {
    OwnedBuffer term_buf(term), transcript_buf(transcript);
    return guarded(
        status, [&] { return lower(dictionary::suggest_sounds_like(lift_text(term_buf), lift_text(transcript_buf))); });
}

void* velto_core_fn_clone_snippets(void* ptr, CoreCallStatus* status) {
    return guarded(status, [&] { return clone_handle<snippets::Snippets>(ptr); });
}
void velto_core_fn_free_snippets(void* ptr, CoreCallStatus* status) {
    guarded(status, [&] { release_handle<snippets::Snippets>(ptr); });
}

void* velto_core_fn_constructor_snippets_new(CoreByteBuffer entries, CoreCallStatus* status) {
    OwnedBuffer entries_buf(entries);
    return guarded(status, [&] {
        return new_handle(
            std::make_shared<snippets::Snippets>(lift<std::vector<SnippetEntry>>(entries_buf, "entries")));
    });
}

CoreByteBuffer velto_core_fn_method_snippets_apply(void* ptr, CoreByteBuffer text, CoreCallStatus* status) {
    Consumed<snippets::Snippets> self(ptr, "ptr");
    OwnedBuffer text_buf(text);
    return guarded(status, [&] { return make_buffer(self.get()->apply(lift_text(text_buf))); });
}

CoreByteBuffer velto_core_fn_method_snippets_triggers(void* ptr, CoreCallStatus* status) {
    Consumed<snippets::Snippets> self(ptr, "ptr");
    return guarded(status, [&] { return lower(self.get()->triggers()); });
}

CoreByteBuffer velto_core_fn_func_apply_voice_commands(CoreByteBuffer transcript, int8_t enabled,
                                                       CoreCallStatus* status) {
    OwnedBuffer transcript_buf(transcript);
    return guarded(status, [&] {
        const std::string t = lift_text(transcript_buf);
        return make_buffer(commands::apply_voice_commands(t, lift_bool(enabled, "enabled")));
    });
}

int8_t velto_core_fn_func_voice_commands_supported(CoreByteBuffer language, CoreCallStatus* status) {
    OwnedBuffer language_buf(language);
    return guarded(status, [&] {
        return static_cast<int8_t>(commands::voice_commands_supported(lift_text(language_buf)) ? 1 : 0);
    });
}

}  // extern "C"
