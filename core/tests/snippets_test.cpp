#include "velto/core/snippets.h"

#include <gtest/gtest.h>

namespace s = velto::core::snippets;
using velto::core::SnippetEntry;

namespace {

TEST(Snippets, Apply) {
    const std::vector<SnippetEntry> address{{"my address", "10 Sample Street\nSample Town"}};
    struct Case {
        std::vector<SnippetEntry> entries;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {address, "send it to my address, thanks", "send it to 10 Sample Street\nSample Town, thanks"},
        {address, "My Address.", "10 Sample Street\nSample Town."},
        {address, "my adress", "10 Sample Street\nSample Town"},
        {address, "my", "my"},
        {address, "my — address", "my — address"},
        {address, "my, address!", "10 Sample Street\nSample Town!"},  // earlier punctuation goes with the words
        {{{"sig", "S"}, {"sig long", "LONG"}}, "sig long", "LONG"},
        {{{"sig", "S"}, {"sig long", "LONG"}}, "sig please", "S please"},
        {{{"brb", "first"}, {"brb", "second"}}, "brb", "first"},
        {{{"my address", ""}}, "to my address, ok", "to , ok"},
        {{{"my address", "X"}}, "my address my address", "X X"},
        {{{"my address", "X"}}, "my address\tmy address\n", "X\tX\n"},
        {{{"  my   address ", "X"}}, "my address", "X"},
        {{{"sig", "sig sig"}}, "sig", "sig sig"},  // an expansion is not rescanned
        {{{"straße", "S"}}, "STRASSE", "STRASSE"},  // lower-case, not case folding
        {{{"café", "C"}}, "Café", "C"},
        {{}, "  untouched\u00A0", "  untouched\u00A0"},
        {{{"  ", "X"}, {"", "Y"}}, "\u3000 blank triggers ", "\u3000 blank triggers "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s::Snippets(c.entries).apply(c.input), c.expected) << c.input;
    }
}

TEST(Snippets, ThresholdIsInclusive) {
    // 20 characters: three edits are exactly at the threshold (3 x 100 =
    // 15 x 20), four fall below.
    const s::Snippets set(std::vector<SnippetEntry>{{"abcdefghij klmnopqrs", "X"}});
    EXPECT_EQ(set.apply("abcdefgxxx klmnopqrs"), "X");
    EXPECT_EQ(set.apply("abcdefxxxx klmnopqrs"), "abcdefxxxx klmnopqrs");
}

TEST(Snippets, TriggersTrimmedAndBlankDropped) {
    const s::Snippets set({{"  my   address ", "a"}, {"\u3000", "b"}, {"", "c"}, {"Sig", "d"}});
    EXPECT_EQ(set.triggers(), (std::vector<std::string>{"my   address", "Sig"}));
}

TEST(Snippets, CompileOrdersLongestFirstStably) {
    const auto compiled = s::compile({{"a", "1"}, {"b c", "2"}, {" ", "x"}, {"D  E", "3"}, {"f g h", "4"}});
    ASSERT_EQ(compiled.size(), 4u);
    EXPECT_EQ(compiled[0].expansion, "4");
    EXPECT_EQ(compiled[1].expansion, "2");
    EXPECT_EQ(compiled[2].text, U"d e");
    EXPECT_EQ(compiled[2].word_count, 2u);
    EXPECT_EQ(compiled[3].expansion, "1");
}

}  // namespace
