// Value mirrors, error descriptions and the reading of results, against the
// real core where a call is involved.
#include <gtest/gtest.h>

#include <unordered_set>

#include "detail.h"

namespace velto_core {
namespace {

Settings baseSettings() {
    return Settings{HotkeyMode::hold, "rightCommand", "en", false, "stt", "llm", false, true, true};
}

TEST(BindingValues, EqualityAndHashCoverEveryField) {
    Settings a = baseSettings();
    Settings b = baseSettings();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Settings>{}(a), std::hash<Settings>{}(b));
    b.voiceCommands = false;
    EXPECT_NE(a, b);
    EXPECT_NE(std::hash<Settings>{}(a), std::hash<Settings>{}(b));

    // A list feeds its count: moving an element between lists changes the hash.
    const PromptContext p1{ToneCategory::neutral, "", {"a", "b"}, "", false, {}, false};
    const PromptContext p2{ToneCategory::neutral, "", {"a"}, "", false, {"b"}, false};
    EXPECT_NE(p1, p2);
    EXPECT_NE(std::hash<PromptContext>{}(p1), std::hash<PromptContext>{}(p2));

    std::unordered_set<SessionState> states{SessionState::idle(), SessionState::error("a"), SessionState::error("b"),
                                            SessionState::error("a")};
    EXPECT_EQ(states.size(), 3u);
    EXPECT_NE(SessionEvent::fail("x"), SessionEvent::fail("y"));
    EXPECT_EQ(EngineError::Cleanup("m"), EngineError::Cleanup("m"));
    EXPECT_NE(EngineError::Cleanup("m"), EngineError::Insertion("m"));
    EXPECT_EQ(std::hash<EngineError>{}(EngineError::Cleanup("m")), std::hash<EngineError>{}(EngineError::Cleanup("m")));
}

TEST(BindingValues, ErrorDescriptionsAreReflectionTexts) {
    EXPECT_EQ(EngineError::Transcription("say \"hi\"\\\n").errorDescription(),
              "Velto.EngineError.Transcription(message: \"say \\\"hi\\\"\\\\\\n\")");
    EXPECT_EQ(EngineError::Cancelled().errorDescription(), "Velto.EngineError.Cancelled");
    EXPECT_EQ(SessionError::InvalidTransition("Idle", "Cancel").errorDescription(),
              "Velto.SessionError.InvalidTransition(state: \"Idle\", event: \"Cancel\")");
    EXPECT_STREQ(EngineError::Audio("x").what(), "Velto.EngineError.Audio(message: \"x\")");

    EXPECT_EQ(CoreBindingError(CoreBindingError::Case::unexpectedOptionalTag).errorDescription(),
              "Unexpected optional tag; should be 0 or 1");
    EXPECT_EQ(CoreBindingError(CoreBindingError::Case::unexpectedStaleHandle).description(), "unexpectedStaleHandle");
    EXPECT_EQ(CoreBindingError::corePanic("boom").errorDescription(), "boom");
}

TEST(BindingValues, SessionErrorFromTheCore) {
    Session session;
    EXPECT_EQ(session.apply(SessionEvent::startRecording()), SessionState::recording());
    try {
        session.apply(SessionEvent::startRecording());
        FAIL() << "expected SessionError";
    } catch (const SessionError& e) {
        EXPECT_EQ(e, SessionError::InvalidTransition("Recording", "StartRecording"));
        EXPECT_EQ(e.errorDescription().rfind("Velto.SessionError.InvalidTransition(state", 0), 0u);
        EXPECT_EQ(e.errorDescription().find("invalid transition: "), std::string::npos);
    }
    EXPECT_FALSE(session.isIdle());
    EXPECT_EQ(session.apply(SessionEvent::fail("x")), SessionState::error("x"));
    EXPECT_EQ(session.state(), SessionState::error("x"));
}

TEST(BindingFunctions, CoreFunctionsThroughTheLayer) {
    EXPECT_EQ(tierForMemory(16ull << 30), HardwareTier::ram16);
    EXPECT_EQ(defaultSettings(),
              (Settings{HotkeyMode::hold, "rightCommand", "en", false, "mlx-community/parakeet-tdt-0.6b-v3",
                        "mlx-community/Qwen3-4B-4bit", false, true, true}));
    const auto options = tierOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[2].label, "High");
    EXPECT_EQ(options[2], tierOption(HardwareTier::ram32Plus));
    EXPECT_EQ(recommendModels(HardwareTier::ram8).llm.displayName, "Qwen3 1.7B (4-bit)");
    EXPECT_EQ(whisperFallback().approxSizeMb, 1600u);
    EXPECT_EQ(builtinTone("bullets"), std::nullopt);
    EXPECT_EQ(builtinTone("casual"), ToneCategory::casual);
    EXPECT_EQ(builtinModeId(ToneCategory::technical), "technical");
    EXPECT_EQ(builtinModeName(ToneCategory::formal), "Formal");
    EXPECT_EQ(categoryForBundle("COM.APPLE.MAIL"), ToneCategory::formal);
    EXPECT_EQ(terminalPaste("Xfce4-terminal"), TerminalPaste::ctrlShiftV);
    EXPECT_EQ(terminalPaste("XTerm"), TerminalPaste::shiftInsert);
    EXPECT_EQ(terminalPaste("org.kde.kate"), TerminalPaste::none);
    EXPECT_EQ(resolveMode("com.apple.dt.Xcode", std::nullopt, {AppModeOverride{"com.apple.dt.xcode", "mine"}},
                          {CustomMode{"mine", "Mine", "Bullets"}}),
              (ResolvedMode{"mine", "Mine", ToneCategory::neutral, "Bullets"}));
    EXPECT_TRUE(voiceCommandsSupported("en-GB"));
    EXPECT_FALSE(voiceCommandsSupported("de"));
    EXPECT_EQ(applyVoiceCommands("hello comma world", false), "hello comma world");
    const auto prompt = buildCleanupPrompt("hi", PromptContext{ToneCategory::neutral, "", {}, "", false, {}, false});
    EXPECT_EQ(prompt.system.size(), 487u);
    EXPECT_EQ(prompt.user, "hi");
    EXPECT_FALSE(suggestSoundsLike("Kubernetes", "deploy to kubernetis").empty());

    Dictionary dictionary({DictionaryEntry{"Kubernetes", {}}});
    EXPECT_EQ(dictionary.apply("kubernetis rocks"), "Kubernetes rocks");
    EXPECT_EQ(dictionary.terms(), std::vector<std::string>{"Kubernetes"});
    Snippets snippets({SnippetEntry{"my sig", "Best, Ann"}});
    EXPECT_EQ(snippets.triggers(), std::vector<std::string>{"my sig"});
}

// Results crafted byte by byte.
CoreByteBuffer crafted(std::vector<std::uint8_t> bytes) { return detail::toCore(bytes); }

TEST(BindingReading, MalformedResultsRaiseTheirErrors) {
    using C = CoreBindingError::Case;
    const auto errorOf = [](auto&& read) -> std::optional<C> {
        try {
            read();
        } catch (const CoreBindingError& e) {
            return e.kind();
        }
        return std::nullopt;
    };
    EXPECT_EQ(errorOf([] { detail::lift<std::optional<ToneCategory>>(crafted({2})); }), C::unexpectedOptionalTag);
    EXPECT_EQ(errorOf([] { detail::lift<ToneCategory>(crafted({0, 0, 0, 0})); }), C::unexpectedEnumCase);
    EXPECT_EQ(errorOf([] { detail::lift<ToneCategory>(crafted({0, 0, 0, 5})); }), C::unexpectedEnumCase);
    EXPECT_EQ(errorOf([] { detail::lift<SessionState>(crafted({0, 0, 0, 8})); }), C::unexpectedEnumCase);
    EXPECT_EQ(errorOf([] { detail::lift<ToneCategory>(crafted({0, 0, 0, 1, 0})); }), C::incompleteData);
    EXPECT_EQ(errorOf([] { detail::lift<std::string>(crafted({0, 0, 0, 9, 'a'})); }), C::bufferOverflow);
    EXPECT_EQ(errorOf([] { detail::lift<std::vector<std::string>>(crafted({0x80, 0, 0, 0})); }), C::bufferOverflow);

    EXPECT_EQ(detail::lift<std::optional<ToneCategory>>(crafted({1, 0, 0, 0, 4})), ToneCategory::neutral);
    EXPECT_EQ(detail::lift<SessionState>(crafted({0, 0, 0, 6, 0, 0, 0, 1, 'x'})), SessionState::error("x"));
    // Any non-zero byte reads as true.
    EXPECT_TRUE(detail::lift<bool>(crafted({2})));
    EXPECT_EQ(detail::liftText(CoreByteBuffer{0, 0, nullptr}), "");
}

TEST(BindingReading, CallStatusCodes) {
    using C = CoreBindingError::Case;
    const auto statusError = [](std::int8_t code, std::vector<std::uint8_t> error) {
        CoreCallStatus status{code, error.empty() ? CoreByteBuffer{0, 0, nullptr} : crafted(error)};
        try {
            detail::checkStatus<void>(status);
        } catch (const CoreBindingError& e) {
            return e;
        }
        return CoreBindingError(C::bufferOverflow);  // not reached in these cases
    };
    EXPECT_EQ(statusError(2, {}).message(), "Core panic");
    EXPECT_EQ(statusError(2, {'o', 'o', 'p', 's'}).message(), "oops");
    EXPECT_EQ(statusError(7, {}).kind(), C::unexpectedCallStatusCode);

    CoreCallStatus declaredNone{1, crafted({0, 0, 0, 5})};
    try {
        detail::checkStatus<void>(declaredNone);
        FAIL();
    } catch (const CoreBindingError& e) {
        EXPECT_EQ(e.kind(), C::unexpectedCallError);
    }
    CoreCallStatus declared{1, crafted({0, 0, 0, 5})};
    EXPECT_THROW(detail::checkStatus<EngineError>(declared), EngineError);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CoreCallStatus cancelled{3, CoreByteBuffer{0, 0, nullptr}};
    EXPECT_DEATH(detail::checkStatus<void>(cancelled), "Cancellation not supported yet");
}

TEST(BindingObjects, NoHandleObjects) {
    Session empty(noPointer);  // releases nothing when destroyed
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(empty.isIdle(), "without a core handle");
}

}  // namespace
}  // namespace velto_core
