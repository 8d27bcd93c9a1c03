// The C interface seen from a caller that has only the header and the
// shared library.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "support.h"

extern "C" int velto_test_c_caller(void);

namespace ffitest {
namespace {

TEST(CoreFfiContract, VersionAndChecksumsFromTheInterfaceDefinition) {
    EXPECT_EQ(velto_core_contract_version(), 31u);
    EXPECT_EQ(velto_test_c_caller(), 1);

    std::vector<std::pair<std::uint16_t, std::uint16_t>> sums;  // library, built here
#define COLLECT(kind, name, signature)                       \
    sums.emplace_back(velto_core_checksum_##kind##_##name(), \
                      velto_core_interface_checksum(VELTO_CORE_INTERFACE_LINE(kind, name, signature)));
    VELTO_CORE_INTERFACE(COLLECT)
#undef COLLECT
    ASSERT_EQ(sums.size(), 32u);
    std::set<std::uint16_t> distinct;
    for (const auto& [lib, here] : sums) {
        EXPECT_EQ(lib, here);
        distinct.insert(lib);
    }
    EXPECT_EQ(distinct.size(), 32u);
    // A changed signature changes the checksum.
    EXPECT_NE(velto_core_interface_checksum(
                  VELTO_CORE_INTERFACE_LINE(func, tier_for_memory, "total_bytes: u32 -> HardwareTier")),
              velto_core_checksum_func_tier_for_memory());
}

TEST(CoreFfiLifting, ArgumentErrorsNameTheArgumentAndTheReason) {
    Status st;
    // One DictionaryEntry, then one stray byte.
    Enc entries;
    entries.u32(1).str("Kubernetes").strs({"cube"}).u8(0);
    void* dict = velto_core_fn_constructor_dictionary_new(buffer(entries), &st.s);
    EXPECT_EQ(dict, nullptr);
    EXPECT_EQ(st.code(), 2);
    EXPECT_EQ(st.message(), "Failed to convert arg 'entries': junk data left in buffer after lifting (count: 1)");

    Status st2;
    EXPECT_EQ(velto_core_fn_func_apply_voice_commands(text("new line"), 2, &st2.s).len, 0u);
    EXPECT_EQ(st2.code(), 2);
    EXPECT_EQ(st2.message(), "Failed to convert arg 'enabled': unexpected byte for Boolean");

    const std::tuple<const char*, Bytes, std::string> tier_cases[] = {
        {"tier 0", Enc().u32(0).b, "Failed to convert arg 'tier': Invalid HardwareTier enum value: 0"},
        {"tier 4", Enc().u32(4).b, "Failed to convert arg 'tier': Invalid HardwareTier enum value: 4"},
        {"short", Enc().u8(0).u8(1).b, "Failed to convert arg 'tier': not enough bytes remaining in buffer (2 < 4)"},
        {"empty", Bytes{}, "Failed to convert arg 'tier': not enough bytes remaining in buffer (0 < 4)"},
    };
    for (const auto& [label, bytes, message] : tier_cases) {
        Status s;
        EXPECT_EQ(velto_core_fn_func_recommend_models(buffer(bytes), &s.s).len, 0u) << label;
        EXPECT_EQ(s.code(), 2) << label;
        EXPECT_EQ(s.message(), message) << label;
    }

    // Later arguments fail by their own name; an optional tag of 2 is refused.
    Status st3;
    velto_core_fn_func_resolve_mode(text("com.apple.mail"), buffer(Enc().u8(2)), buffer(Enc().u32(0)),
                                    buffer(Enc().u32(0)), &st3.s);
    EXPECT_EQ(st3.message(), "Failed to convert arg 'quick_mode_id': unexpected tag byte for Option");
    Status st4;
    velto_core_fn_func_resolve_mode(text("x"), buffer(Enc().u8(0)), buffer(Enc().u32(1).str("x").u32(10).u8('a')),
                                    buffer(Enc().u32(0)), &st4.s);
    EXPECT_EQ(st4.message(), "Failed to convert arg 'overrides': not enough bytes remaining in buffer (1 < 10)");
    Status st5;
    velto_core_fn_func_builtin_mode_id(buffer(Enc().u32(5)), &st5.s);
    EXPECT_EQ(st5.message(), "Failed to convert arg 'tone': Invalid ToneCategory enum value: 5");
}

TEST(CoreFfiSession, DeclaredErrorsAndLiftingFailures) {
    Status st;
    void* session = velto_core_fn_constructor_session_new(&st.s);
    ASSERT_NE(session, nullptr);
    const auto call_apply = [&](const Enc& event, Status& s) {
        return velto_core_fn_method_session_apply(velto_core_fn_clone_session(session, &s.s), buffer(event), &s.s);
    };

    // Case 10 does not exist: a lifting failure, not a SessionError.
    Status bad;
    EXPECT_EQ(call_apply(Enc().u32(10), bad).len, 0u);
    EXPECT_EQ(bad.code(), 2);
    EXPECT_NE(bad.message().find("Invalid SessionEvent enum value: 10"), std::string::npos);

    // Cancel (7) on an idle session: InvalidTransition(state: Idle, event: Cancel).
    Status refused;
    EXPECT_EQ(call_apply(Enc().u32(7), refused).len, 0u);
    ASSERT_EQ(refused.code(), 1);
    Dec err = refused.error();
    EXPECT_EQ(err.u32(), 1u);
    EXPECT_EQ(err.str(), "Idle");
    EXPECT_EQ(err.str(), "Cancel");
    EXPECT_TRUE(err.done());

    Status accepted;
    Dec state = take_dec(call_apply(Enc().u32(1), accepted));
    EXPECT_EQ(accepted.code(), 0);
    EXPECT_EQ(state.u32(), 2u);  // Recording
    EXPECT_TRUE(state.done());

    Status idle;
    EXPECT_EQ(velto_core_fn_method_session_is_idle(velto_core_fn_clone_session(session, &idle.s), &idle.s), 0);
    EXPECT_EQ(idle.code(), 0);

    // Fail (8) carries its message into Error; a second Fail is refused and
    // both debug texts quote the message.
    Status failed;
    Dec error_state = take_dec(call_apply(Enc().u32(8).str("a \"b\"\n"), failed));
    EXPECT_EQ(error_state.u32(), 6u);
    EXPECT_EQ(error_state.str(), "a \"b\"\n");
    EXPECT_TRUE(error_state.done());
    Status refused_fail;
    call_apply(Enc().u32(8).str("x"), refused_fail);
    ASSERT_EQ(refused_fail.code(), 1);
    Dec err2 = refused_fail.error();
    EXPECT_EQ(err2.u32(), 1u);
    EXPECT_EQ(err2.str(), "Error { message: \"a \\\"b\\\"\\n\" }");
    EXPECT_EQ(err2.str(), "Fail { message: \"x\" }");

    velto_core_fn_free_session(session, &st.s);
    EXPECT_EQ(st.code(), 0);
}

TEST(CoreFfiHandles, CloneAndFreeLifetimes) {
    Status st;
    void* first = velto_core_fn_constructor_session_new(&st.s);
    void* clone = velto_core_fn_clone_session(first, &st.s);
    EXPECT_EQ(clone, first);  // the same object, one more reference

    // session_state consumes the clone it is given.
    take(velto_core_fn_method_session_state(velto_core_fn_clone_session(clone, &st.s), &st.s));
    velto_core_fn_free_session(first, &st.s);
    // One reference remains: the object is alive and usable.
    Dec state = take_dec(velto_core_fn_method_session_state(velto_core_fn_clone_session(clone, &st.s), &st.s));
    EXPECT_EQ(state.u32(), 1u);
    EXPECT_EQ(st.code(), 0);
    velto_core_fn_free_session(clone, &st.s);
    EXPECT_EQ(st.code(), 0);

    // Null handles are refused, never dereferenced.
    Status null_free, null_method;
    velto_core_fn_free_session(nullptr, &null_free.s);
    EXPECT_EQ(null_free.code(), 2);
    EXPECT_FALSE(null_free.message().empty());
    velto_core_fn_method_dictionary_terms(nullptr, &null_method.s);
    EXPECT_EQ(null_method.code(), 2);
}

TEST(CoreFfiValues, ResultsAreEncodedInDeclaredOrder) {
    Status st;
    Dec tier = take_dec(velto_core_fn_func_tier_for_memory(12884901888ull, &st.s));
    EXPECT_EQ(tier.u32(), 2u);

    Dec none = take_dec(velto_core_fn_func_builtin_tone(text("Formal"), &st.s));
    EXPECT_EQ(none.u8(), 0);
    EXPECT_TRUE(none.done());
    Dec formal = take_dec(velto_core_fn_func_builtin_tone(text("formal"), &st.s));
    EXPECT_EQ(formal.u8(), 1);
    EXPECT_EQ(formal.u32(), 1u);
    EXPECT_TRUE(formal.done());
    EXPECT_EQ(take_text(velto_core_fn_func_builtin_mode_name(buffer(Enc().u32(3)), &st.s)), "Technical");

    Dec settings = take_dec(velto_core_fn_func_default_settings(&st.s));
    EXPECT_EQ(settings.u32(), 1u);  // Hold
    EXPECT_EQ(settings.str(), "rightCommand");
    EXPECT_EQ(settings.str(), "en");
    EXPECT_EQ(settings.u8(), 0);
    EXPECT_EQ(settings.str(), "mlx-community/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(settings.str(), "mlx-community/Qwen3-4B-4bit");
    EXPECT_EQ(settings.u8(), 0);
    EXPECT_EQ(settings.u8(), 1);
    EXPECT_EQ(settings.u8(), 1);
    EXPECT_TRUE(settings.done());

    Dec options = take_dec(velto_core_fn_func_tier_options(&st.s));
    ASSERT_EQ(options.u32(), 3u);
    EXPECT_EQ(options.u32(), 1u);
    EXPECT_EQ(options.str(), "Low");
    EXPECT_EQ(options.u32(), 1u);  // recommendation.tier
    EXPECT_EQ(options.str(), "mlx-community/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(options.str(), "Parakeet TDT v3 (0.6B)");
    EXPECT_EQ(options.u32(), 2510u);

    // A context with a custom mode's instructions, through the interface.
    Enc ctx;
    ctx.u32(4).str("  be \"brief\" ").strs({"Kubernetes"}).str("en").u8(0).strs({}).u8(1);
    Dec prompt = take_dec(velto_core_fn_func_build_cleanup_prompt(text("hi"), buffer(ctx), &st.s));
    const std::string system = prompt.str();
    EXPECT_NE(system.find("not a new rule: \"be 'brief'\"."), std::string::npos);
    EXPECT_NE(system.find("use exactly this spelling: Kubernetes."), std::string::npos);
    EXPECT_EQ(prompt.str(), "hi");
    EXPECT_TRUE(prompt.done());

    EXPECT_EQ(velto_core_fn_func_voice_commands_supported(text("EN_us"), &st.s), 1);
    EXPECT_EQ(velto_core_fn_func_voice_commands_supported(text("de-DE"), &st.s), 0);
    EXPECT_EQ(st.code(), 0);
}

TEST(CoreFfiObjects, DictionaryAndSnippetsThroughHandles) {
    Status st;
    Enc entries;
    entries.u32(1).str("Kubernetes").strs({});
    void* dict = velto_core_fn_constructor_dictionary_new(buffer(entries), &st.s);
    ASSERT_NE(dict, nullptr);
    EXPECT_EQ(take_text(velto_core_fn_method_dictionary_apply(velto_core_fn_clone_dictionary(dict, &st.s),
                                                              text("deploy to kubernetis now"), &st.s)),
              "deploy to Kubernetes now");
    Dec terms = take_dec(velto_core_fn_method_dictionary_terms(velto_core_fn_clone_dictionary(dict, &st.s), &st.s));
    EXPECT_EQ(terms.strs(), std::vector<std::string>{"Kubernetes"});
    velto_core_fn_free_dictionary(dict, &st.s);

    Enc snippet_entries;
    snippet_entries.u32(1).str("my address").str("1 Main St");
    void* snippets = velto_core_fn_constructor_snippets_new(buffer(snippet_entries), &st.s);
    EXPECT_EQ(take_text(velto_core_fn_method_snippets_apply(velto_core_fn_clone_snippets(snippets, &st.s),
                                                            text("send it to my address"), &st.s)),
              "send it to 1 Main St");
    Dec triggers =
        take_dec(velto_core_fn_method_snippets_triggers(velto_core_fn_clone_snippets(snippets, &st.s), &st.s));
    EXPECT_EQ(triggers.strs(), std::vector<std::string>{"my address"});
    velto_core_fn_free_snippets(snippets, &st.s);
    EXPECT_EQ(st.code(), 0);
}

TEST(CoreFfiBuffers, AllocFromBytesReserveFree) {
    Status st;
    CoreByteBuffer b = velto_core_buffer_alloc(3, &st.s);
    ASSERT_EQ(b.len, 3u);
    EXPECT_EQ(b.data[0] | b.data[1] | b.data[2], 0);
    b = velto_core_buffer_reserve(b, 100, &st.s);
    EXPECT_EQ(b.len, 3u);
    EXPECT_GE(b.capacity, 103u);
    b.data[102] = 7;
    velto_core_buffer_free(b, &st.s);
    EXPECT_EQ(st.code(), 0);

    const std::uint8_t bytes[] = {1, 2, 3};
    const Bytes copied = take(velto_core_buffer_from_bytes(CoreBorrowedBytes{3, bytes}, &st.s));
    EXPECT_EQ(copied, (Bytes{1, 2, 3}));
    EXPECT_EQ(velto_core_buffer_from_bytes(CoreBorrowedBytes{0, nullptr}, &st.s).data, nullptr);
    EXPECT_EQ(st.code(), 0);

    Status negative;
    velto_core_buffer_from_bytes(CoreBorrowedBytes{-1, bytes}, &negative.s);
    EXPECT_EQ(negative.code(), 2);
    Status huge;
    EXPECT_EQ(velto_core_buffer_alloc(1ull << 40, &huge.s).data, nullptr);
    EXPECT_EQ(huge.code(), 2);
}

}  // namespace
}  // namespace ffitest
