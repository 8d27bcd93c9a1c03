#include "velto/core/commands.h"

#include <gtest/gtest.h>

namespace c = velto::core::commands;

namespace {

TEST(Commands, Apply) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"hello comma world", "hello, world"},
        {"hello period", "hello."},
        {"Hello comma period", "Hello."},
        {"done period period", "done."},
        {"wait question mark comma ok", "wait? ok"},
        {"yes , comma", "yes ,"},
        {"wow exclamation point and exclamation mark", "wow! and!"},
        {"end full stop", "end."},
        {"a colon b semicolon c", "a: b; c"},
        {"hello new line world", "hello\nworld"},
        {"a new paragraph b", "a\n\nb"},
        {"a  \t new line b", "a\nb"},
        {"new line comma x", "\nx"},
        {"comma hello", "hello"},
        {"period", ""},
        {"I like pizza. I want pasta scratch that I want soup.", "I like pizza. I want soup."},
        {"first sentence. scratch that", ""},
        {"one. two! scratch that", "one. "},
        {"line one new line line two scratch that", "line one\n"},
        {"  lead scratch that", "  "},
        {"new", "new"},
        {"new lines", "new lines"},
        {"scratch this", "scratch this"},
        {"New Line x", "\nx"},
        {"a NEW LINE. b", "a\nb"},
        {"a (new line b", "a\nb"},
        {"say Period. now", "say. now"},
        {"ok comma\u00A0next", "ok,\u00A0next"},  // the dictated white space after the command stays
        {"", ""},
        {"  leading\ttabs\u3000and spaces  ", "  leading\ttabs\u3000and spaces  "},
        {"Ünïcode wörds — ok?", "Ünïcode wörds — ok?"},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(c::apply_voice_commands(t.input, true), t.expected) << t.input;
    }
    EXPECT_EQ(c::apply_voice_commands("hello comma world", false), "hello comma world");
}

TEST(Commands, NormalizeWord) {
    EXPECT_EQ(c::normalize_word("(Period"), "period");
    EXPECT_EQ(c::normalize_word("«NEW»"), "new");
    EXPECT_EQ(c::normalize_word("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(c::normalize_word("—"), "");
    EXPECT_EQ(c::normalize_word(""), "");
}

TEST(Commands, TrimTrailingBlanksOnlySpacesAndTabs) {
    std::string s = "x \n \t ";
    c::trim_trailing_blanks(s);
    EXPECT_EQ(s, "x \n");
    s = "y\u00A0";
    c::trim_trailing_blanks(s);
    EXPECT_EQ(s, "y\u00A0");
}

TEST(Commands, LanguageSupport) {
    const std::pair<const char*, bool> cases[] = {
        {"en", true}, {"EN", true},   {"en-US", true},  {"en_GB", true}, {"En-gb", true},  {"EN_us", true},
        {"", false},  {"eng", false}, {"fr-CA", false}, {" en", false},  {"de-DE", false}, {"en ", false},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(c::voice_commands_supported(tag), expected) << tag;
}

}  // namespace
