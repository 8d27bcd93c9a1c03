#include "velto/core/prompt.h"

#include <gtest/gtest.h>

namespace velto::core::prompt {
namespace {

PromptContext neutral_context() { return PromptContext{ToneCategory::Neutral, "", {}, "", false, {}, false}; }

TEST(PromptTextsTest, EveryFixedTextHasItsByteLength) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {text::base_rules, 337},
        {text::backtrack, 292},
        {text::instructions_lead_in, 257},
        {text::terms_lead_in, 120},
        {text::triggers_lead_in, 78},
        {text::commands_applied, 343},
        {text::line_breaks, 176},
        {text::output_only, 78},
        {text::tone(ToneCategory::Formal), 116},
        {text::tone(ToneCategory::Casual), 97},
        {text::tone(ToneCategory::Technical), 208},
        {text::tone(ToneCategory::Neutral), 72},
    };
    for (const auto& [t, size] : cases) EXPECT_EQ(t.size(), size) << t;
    EXPECT_EQ(text::instructions_lead_in.front(), ' ');
    EXPECT_EQ(text::instructions_lead_in.back(), '"');
    EXPECT_NE(text::base_rules.find("content \xE2\x80\x94 only"), std::string_view::npos);
}

TEST(BuildCleanupPromptTest, MinimalContextIsBaseToneAndOutputOnly) {
    const auto p = build_cleanup_prompt("hello there", neutral_context());
    EXPECT_EQ(p.system.size(), 487u);
    EXPECT_EQ(p.system, std::string(text::base_rules) +
                            "Target a clear, neutral tone. Keep the wording close to what was spoken." +
                            std::string(text::output_only));
    EXPECT_EQ(p.user, "hello there");
}

TEST(BuildCleanupPromptTest, EveryPartInOrder) {
    PromptContext ctx{ToneCategory::Technical, " bullets ", {"Kubernetes", "", "Anthropic"}, "en-US", true,
                      {"my sig", "addr"},      true};
    const auto p = build_cleanup_prompt("1. milk\n2. eggs", ctx);
    const std::string expected =
        std::string(text::base_rules) + std::string(text::backtrack) +
        std::string(text::tone(ToneCategory::Technical)) + std::string(text::instructions_lead_in) + "bullets\"." +
        " Keep the output in the same language as the input (en-US)." + std::string(text::terms_lead_in) +
        "Kubernetes, , Anthropic." + std::string(text::triggers_lead_in) + "my sig, addr." +
        std::string(text::commands_applied) + std::string(text::line_breaks) + std::string(text::output_only);
    EXPECT_EQ(p.system, expected);
    EXPECT_EQ(p.user, "1. milk\n2. eggs");
}

TEST(BuildCleanupPromptTest, InstructionsAreTrimmedAndDoubleQuotesBecomeApostrophes) {
    auto ctx = neutral_context();
    ctx.mode_instructions = "  format as \"code\" \xE2\x80\x9Cok\xE2\x80\x9D \u3000\t";
    const auto p = build_cleanup_prompt("x", ctx);
    EXPECT_NE(p.system.find(std::string(text::instructions_lead_in) + "format as 'code' \xE2\x80\x9Cok\xE2\x80\x9D\"." +
                            std::string(text::output_only)),
              std::string::npos);

    for (const char* blank : {" \t ", "\u3000\u00A0", ""}) {
        ctx.mode_instructions = blank;
        EXPECT_EQ(build_cleanup_prompt("x", ctx).system.size(), 487u) << blank;
    }
}

TEST(BuildCleanupPromptTest, LineBreakPartNeedsALineFeed) {
    EXPECT_NE(build_cleanup_prompt("1. milk\n2. eggs", neutral_context()).system.find(text::line_breaks),
              std::string::npos);
    for (const char* t : {"1. milk 2. eggs", "1. milk\r2. eggs"}) {
        EXPECT_EQ(build_cleanup_prompt(t, neutral_context()).system.find(text::line_breaks), std::string::npos) << t;
    }
}

TEST(BuiltinModesTest, IdsNamesAndTones) {
    const std::tuple<ToneCategory, const char*, const char*> rows[] = {
        {ToneCategory::Formal, "formal", "Formal"},
        {ToneCategory::Casual, "casual", "Casual"},
        {ToneCategory::Technical, "technical", "Technical"},
        {ToneCategory::Neutral, "neutral", "Neutral"},
    };
    for (const auto& [tone, id, name] : rows) {
        EXPECT_EQ(builtin_mode_id(tone), id);
        EXPECT_EQ(builtin_mode_name(tone), name);
        EXPECT_EQ(builtin_tone(id), tone);
    }
    EXPECT_EQ(builtin_tone("Formal"), std::nullopt);
    EXPECT_EQ(builtin_tone("formal "), std::nullopt);
    EXPECT_EQ(builtin_tone(""), std::nullopt);
}

TEST(CategoryForBundleTest, LowerCasedExactMatch) {
    const std::pair<const char*, ToneCategory> cases[] = {
        {"com.apple.mail", ToneCategory::Formal},
        {"COM.APPLE.MAIL", ToneCategory::Formal},
        {"com.google.chrome.app.gmail", ToneCategory::Formal},
        {"org.telegram.desktop", ToneCategory::Casual},
        {"com.todesktop.230313MZL4W4U92", ToneCategory::Technical},
        {"com.apple.dt.Xcode", ToneCategory::Technical},
        {"com.apple.mail.compose", ToneCategory::Neutral},
        {"com.apple", ToneCategory::Neutral},
        {"", ToneCategory::Neutral},
        // Full lower-casing: U+0130 becomes "i" plus a combining dot, so no match.
        {"COM.APPLE.MA\xC4\xB0L", ToneCategory::Neutral},
    };
    for (const auto& [bundle, tone] : cases) EXPECT_EQ(category_for_bundle(bundle), tone) << bundle;
}

TEST(CategoryForBundleTest, LinuxIdentifiersAndTerminals) {
    struct Case {
        const char* id;  // as the frontmost-application lookup reports it
        ToneCategory tone;
        TerminalPaste paste;
    };
    constexpr auto none = TerminalPaste::none, ctrl = TerminalPaste::ctrl_shift_v,
                   primary = TerminalPaste::shift_insert;
    const Case cases[] = {
        {"org.mozilla.Thunderbird", ToneCategory::Formal, none},
        {"thunderbird", ToneCategory::Formal, none},
        {"org.gnome.Evolution", ToneCategory::Formal, none},
        {"org.gnome.Geary", ToneCategory::Formal, none},
        {"org.kde.kmail2", ToneCategory::Formal, none},
        {"com.slack.Slack", ToneCategory::Casual, none},
        {"discord", ToneCategory::Casual, none},
        {"Signal", ToneCategory::Casual, none},
        {"im.riot.Riot", ToneCategory::Casual, none},
        {"TelegramDesktop", ToneCategory::Casual, none},
        {"teams-for-linux", ToneCategory::Casual, none},
        {"Code", ToneCategory::Technical, none},
        {"VSCodium", ToneCategory::Technical, none},
        {"jetbrains-idea-ce", ToneCategory::Technical, none},
        {"sublime_text", ToneCategory::Technical, none},
        {"org.kde.kate", ToneCategory::Technical, none},
        {"org.gnome.Builder", ToneCategory::Technical, none},
        {"org.gnome.Terminal", ToneCategory::Technical, ctrl},
        {"org.kde.konsole", ToneCategory::Technical, ctrl},
        {"XTerm", ToneCategory::Technical, primary},
        {"UXTerm", ToneCategory::Technical, primary},
        {"URxvt", ToneCategory::Technical, primary},
        {"Alacritty", ToneCategory::Technical, ctrl},
        {"kitty", ToneCategory::Technical, ctrl},
        {"org.wezfurlong.wezterm", ToneCategory::Technical, ctrl},
        {"com.gexperts.Tilix", ToneCategory::Technical, ctrl},
        {"Terminator", ToneCategory::Technical, ctrl},
        {"Xfce4-terminal", ToneCategory::Technical, ctrl},
        {"Lxterminal", ToneCategory::Technical, ctrl},
        {"qterminal", ToneCategory::Technical, ctrl},
        {"Mate-terminal", ToneCategory::Technical, ctrl},
        {"org.gnome.Console", ToneCategory::Technical, ctrl},
        {"st-256color", ToneCategory::Technical, ctrl},
        {"terminology", ToneCategory::Technical, ctrl},
        {"Sakura", ToneCategory::Technical, ctrl},
        {"Guake", ToneCategory::Technical, ctrl},
        {"Tilda", ToneCategory::Technical, ctrl},
        {"org.kde.yakuake", ToneCategory::Technical, ctrl},
        {"cool-retro-term", ToneCategory::Technical, ctrl},
        {"deepin-terminal", ToneCategory::Technical, ctrl},
        {"com.apple.Terminal", ToneCategory::Technical, ctrl},
        // As measured: the WM_CLASS class each sets, with the key that pasted.
        {"Zutty", ToneCategory::Technical, ctrl},
        {"kitty", ToneCategory::Technical, ctrl},
        {"Tilix", ToneCategory::Technical, ctrl},
        {"konsole", ToneCategory::Technical, ctrl},
        {"mlterm", ToneCategory::Technical, primary},
        {"Pterm", ToneCategory::Technical, primary},
        {"Eterm", ToneCategory::Technical, primary},
        {"Termit", ToneCategory::Technical, primary},
        // Known by their desktop-entry or Flatpak ids.
        {"org.alacritty.Alacritty", ToneCategory::Technical, ctrl},
        {"org.codeberg.dnkl.foot", ToneCategory::Technical, ctrl},
        {"foot", ToneCategory::Technical, ctrl},
        {"app.devsuite.Ptyxis", ToneCategory::Technical, ctrl},
        {"org.gnome.Ptyxis", ToneCategory::Technical, ctrl},
        {"com.raggesilver.BlackBox", ToneCategory::Technical, ctrl},
        {"yakuake", ToneCategory::Technical, ctrl},
        {"firefox", ToneCategory::Neutral, none},
        {"xfce4-terminal.desktop", ToneCategory::Neutral, none},  // the lookup strips the suffix
        {"", ToneCategory::Neutral, none},
        {"Aterm", ToneCategory::Neutral, none},  // a window class naming a terminal is no tone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(category_for_bundle(c.id), c.tone) << c.id;
        EXPECT_EQ(terminal_paste(c.id), c.paste) << c.id;
    }
}

class ResolveModeTest : public ::testing::Test {
protected:
    const std::vector<CustomMode> customs{{"bullets", "Bullets", "Use bullet points"},
                                          {"formal", "Fake formal", "never used"},
                                          {"bullets", "Second", "shadowed"}};
};

TEST_F(ResolveModeTest, QuickModeWinsWhenItResolves) {
    const std::vector<AppModeOverride> overrides{{"com.apple.dt.xcode", "casual"}};
    EXPECT_EQ(resolve_mode("com.apple.dt.Xcode", "technical", overrides, customs),
              (ResolvedMode{"technical", "Technical", ToneCategory::Technical, ""}));
    EXPECT_EQ(resolve_mode("com.apple.dt.Xcode", "bullets", overrides, customs),
              (ResolvedMode{"bullets", "Bullets", ToneCategory::Neutral, "Use bullet points"}));
    for (const std::optional<std::string>& quick :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"deleted"}}) {
        EXPECT_EQ(resolve_mode("com.apple.dt.Xcode", quick, overrides, customs).id, "casual");
    }
}

TEST_F(ResolveModeTest, OverrideMatchingFoldsAsciiOnly) {
    const auto mode_for = [&](const char* override_bundle, const char* bundle) {
        return resolve_mode(bundle, std::nullopt, {{override_bundle, "casual"}}, customs).id;
    };
    EXPECT_EQ(mode_for("com.apple.dt.xcode", "com.apple.dt.Xcode"), "casual");
    EXPECT_EQ(mode_for("COM.APPLE.DT.XCODE", "com.apple.dt.xcode"), "casual");
    EXPECT_EQ(mode_for("com.apple.dt.xcode ", "com.apple.dt.Xcode"), "technical");
    EXPECT_EQ(mode_for("com.apple.dt.xcod", "com.apple.dt.Xcode"), "technical");
    // Non-ASCII letters compare exactly: "É" does not fold to "é".
    EXPECT_EQ(mode_for("org.\xC3\xA9t", "org.\xC3\x89t"), "neutral");
    EXPECT_EQ(mode_for("org.\xC3\xA9t", "org.\xC3\xA9t"), "casual");
}

TEST_F(ResolveModeTest, DanglingFirstOverrideFallsToToneTable) {
    const std::vector<AppModeOverride> overrides{{"com.apple.dt.xcode", "deleted-mode"},
                                                 {"com.apple.dt.xcode", "casual"}};
    EXPECT_EQ(resolve_mode("com.apple.dt.Xcode", std::nullopt, overrides, customs),
              (ResolvedMode{"technical", "Technical", ToneCategory::Technical, ""}));
}

TEST_F(ResolveModeTest, BuiltinIdsShadowCustomModes) {
    EXPECT_EQ(lookup_mode("formal", customs), (ResolvedMode{"formal", "Formal", ToneCategory::Formal, ""}));
    EXPECT_EQ(lookup_mode("bullets", customs)->name, "Bullets");
    EXPECT_EQ(lookup_mode("nope", customs), std::nullopt);
    EXPECT_EQ(resolve_mode("", std::nullopt, {}, {}), (ResolvedMode{"neutral", "Neutral", ToneCategory::Neutral, ""}));
}

TEST_F(ResolveModeTest, CustomModePromptCarriesNeutralToneThenInstructions) {
    const auto mode = resolve_mode("x", "bullets", {}, customs);
    PromptContext ctx{mode.tone, mode.instructions, {}, "", false, {}, false};
    const auto system = build_cleanup_prompt("t", ctx).system;
    EXPECT_EQ(system, std::string(text::base_rules) + std::string(text::tone(ToneCategory::Neutral)) +
                          std::string(text::instructions_lead_in) + "Use bullet points\"." +
                          std::string(text::output_only));
}

}  // namespace
}  // namespace velto::core::prompt
