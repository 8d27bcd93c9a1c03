// The C boundary's lifting: arbitrary argument bytes through every entry
// that takes buffers. Input: one byte picking the entry, one byte of flags,
// then the argument buffers, each a 16-bit big-endian length and its bytes
// (missing ones are empty). Every call must end in a status (never a crash),
// every buffer handed back is freed, and every callback handle the core is
// given is released exactly once.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "velto/core_ffi.h"

namespace {

std::map<std::uint64_t, int> released;  // handle -> release calls

CoreCallStatus fresh() { return CoreCallStatus{0, {0, 0, nullptr}}; }

void free_buffer(CoreByteBuffer b) {
    CoreCallStatus st = fresh();
    velto_core_buffer_free(b, &st);
    if (st.code != CORE_CALL_SUCCESS) std::abort();
}

CoreByteBuffer copy(const std::vector<std::uint8_t>& bytes) {
    CoreCallStatus st = fresh();
    const CoreByteBuffer b =
        velto_core_buffer_from_bytes(CoreBorrowedBytes{std::int32_t(bytes.size()), bytes.data()}, &st);
    if (st.code != CORE_CALL_SUCCESS) std::abort();
    return b;
}

// A status after a call: its error buffer freed, its code checked.
void settle(CoreCallStatus& st) {
    if (st.code != CORE_CALL_SUCCESS && st.code != CORE_CALL_ERROR && st.code != CORE_CALL_PANIC) std::abort();
    if (st.error_buf.data) free_buffer(st.error_buf);
    st = fresh();
}

void settle(CoreCallStatus& st, CoreByteBuffer result) {
    if (result.data) free_buffer(result);
    settle(st);
}

// The callbacks answer with fixed text and free what they are given.
CoreByteBuffer text(const char* s) {
    std::vector<std::uint8_t> b;
    for (; *s; ++s) b.push_back(std::uint8_t(*s));
    return copy(b);
}
void transcribe(std::uint64_t, CoreByteBuffer samples, CoreByteBuffer* result, CoreCallStatus*) {
    free_buffer(samples);
    *result = text("one two three new line");
}
void refine(std::uint64_t, CoreByteBuffer system, CoreByteBuffer user, CoreByteBuffer* result, CoreCallStatus*) {
    free_buffer(system);
    free_buffer(user);
    *result = text("One, two, three.");
}
void insert(std::uint64_t, CoreByteBuffer t, void*, CoreCallStatus*) { free_buffer(t); }
void on_state(std::uint64_t, CoreByteBuffer state, void*, CoreCallStatus*) { free_buffer(state); }
void release(std::uint64_t handle) { ++released[handle]; }

const VeltoCoreVTableSttEngine stt_table{transcribe, release};
const VeltoCoreVTableLlmEngine llm_table{refine, release};
const VeltoCoreVTableTextOutput output_table{insert, release};
const VeltoCoreVTableStateObserver observer_table{on_state, release};

struct Args {
    std::vector<std::vector<std::uint8_t>> pieces;
    CoreByteBuffer operator[](std::size_t i) const {
        return copy(i < pieces.size() ? pieces[i] : decltype(pieces)::value_type{});
    }
};

Args split(const std::uint8_t* data, std::size_t size) {
    Args a;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::size_t n = std::min<std::size_t>((std::size_t(data[i]) << 8) | data[i + 1], size - i - 2);
        a.pieces.emplace_back(data + i + 2, data + i + 2 + n);
        i += 2 + n;
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velto_core_fn_init_callback_vtable_sttengine(&stt_table);
    velto_core_fn_init_callback_vtable_llmengine(&llm_table);
    velto_core_fn_init_callback_vtable_textoutput(&output_table);
    velto_core_fn_init_callback_vtable_stateobserver(&observer_table);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t pick = data[0], flags = data[1];
    const Args a = split(data + 2, size - 2);
    CoreCallStatus st = fresh();
    switch (pick % 16) {
    case 0: settle(st, velto_core_fn_func_apply_voice_commands(a[0], std::int8_t(flags & 1), &st)); break;
    case 1: settle(st, velto_core_fn_func_build_cleanup_prompt(a[0], a[1], &st)); break;
    case 2: settle(st, velto_core_fn_func_builtin_mode_id(a[0], &st)); break;
    case 3: settle(st, velto_core_fn_func_builtin_mode_name(a[0], &st)); break;
    case 4: settle(st, velto_core_fn_func_builtin_tone(a[0], &st)); break;
    case 5: settle(st, velto_core_fn_func_category_for_bundle(a[0], &st)); break;
    case 6: settle(st, velto_core_fn_func_recommend_models(a[0], &st)); break;
    case 7: settle(st, velto_core_fn_func_resolve_mode(a[0], a[1], a[2], a[3], &st)); break;
    case 8: settle(st, velto_core_fn_func_suggest_sounds_like(a[0], a[1], &st)); break;
    case 9: settle(st, velto_core_fn_func_tier_option(a[0], &st)); break;
    case 10:
        velto_core_fn_func_voice_commands_supported(a[0], &st);
        settle(st);
        break;
    case 11: {
        void* d = velto_core_fn_constructor_dictionary_new(a[0], &st);
        settle(st);
        if (!d) break;
        settle(st, velto_core_fn_method_dictionary_apply(velto_core_fn_clone_dictionary(d, &st), a[1], &st));
        settle(st, velto_core_fn_method_dictionary_terms(velto_core_fn_clone_dictionary(d, &st), &st));
        velto_core_fn_free_dictionary(d, &st);
        settle(st);
        break;
    }
    case 12: {
        void* s = velto_core_fn_constructor_snippets_new(a[0], &st);
        settle(st);
        if (!s) break;
        settle(st, velto_core_fn_method_snippets_apply(velto_core_fn_clone_snippets(s, &st), a[1], &st));
        settle(st, velto_core_fn_method_snippets_triggers(velto_core_fn_clone_snippets(s, &st), &st));
        velto_core_fn_free_snippets(s, &st);
        settle(st);
        break;
    }
    case 13: {
        void* s = velto_core_fn_constructor_session_new(&st);
        settle(st);
        for (std::size_t i = 0; i < a.pieces.size(); ++i)
            settle(st, velto_core_fn_method_session_apply(velto_core_fn_clone_session(s, &st), a[i], &st));
        settle(st, velto_core_fn_method_session_state(velto_core_fn_clone_session(s, &st), &st));
        velto_core_fn_free_session(s, &st);
        settle(st);
        break;
    }
    default: {
        // Handles 1-3 go to the constructor, 4 to the run; each is released once.
        released.clear();
        void* p = velto_core_fn_constructor_pipeline_new(1, 2, 3, a[0], a[1], a[2], a[3], &st);
        settle(st);
        if (p) {
            void* s = velto_core_fn_constructor_session_new(&st);
            settle(st);
            if (flags & 1)
                settle(st, velto_core_fn_method_session_apply(velto_core_fn_clone_session(s, &st), a[5], &st));
            settle(st, velto_core_fn_method_pipeline_run(velto_core_fn_clone_pipeline(p, &st), a[4],
                                                         velto_core_fn_clone_session(s, &st), 4, &st));
            velto_core_fn_free_session(s, &st);
            settle(st);
            velto_core_fn_free_pipeline(p, &st);
            settle(st);
            if (released[4] != 1) std::abort();
        }
        for (std::uint64_t h = 1; h <= 3; ++h)
            if (released[h] != 1) std::abort();
        for (const auto& [h, n] : released)
            if (h < 1 || h > 4) std::abort();
        break;
    }
    }
    return 0;
}
