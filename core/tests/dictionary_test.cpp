#include "velto/core/dictionary.h"

#include <gtest/gtest.h>

namespace d = velto::core::dictionary;
using velto::core::DictionaryEntry;

namespace {

std::string pieces(const std::vector<d::Token>& tokens) {
    std::string out;
    for (const auto& t : tokens)
        out += "[" + std::string(t.core) + "|" + std::string(t.tail) + "|" + std::string(t.space) + "]";
    return out;
}

TEST(Tokenize, Segmentation) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"(hello), world", "[(hello|),| ][world||]"},
        {"  two  words\t", "[||  ][two||  ][words||\t]"},
        {"a — b", "[a|| ][|—| ][b||]"},
        {"\u00A0x\u3000y", "[||\u00A0][x||\u3000][y||]"},
        {"😀 é!", "[|😀| ][é|!|]"},
        {"3.5kg.", "[3.5kg|.|]"},
        {"zero\u200Bwidth", "[zero\u200Bwidth||]"},  // U+200B is not White_Space
    };
    for (const auto& c : cases) {
        const auto tokens = d::tokenize(c.text);
        EXPECT_EQ(pieces(tokens), c.expected) << c.text;
    }
}

TEST(Tokenize, InvalidBytesAreKeptAndNeverLoop) {
    const std::string text = "ab\xFF \xC3 c\xE2\x82";
    const auto tokens = d::tokenize(text);
    EXPECT_EQ(pieces(tokens), "[ab|\xFF| ][|\xC3| ][c|\xE2\x82|]");
}

struct ApplyCase {
    std::vector<DictionaryEntry> entries;
    std::string input;
    std::string expected;
};

TEST(Dictionary, Apply) {
    const std::vector<DictionaryEntry> kube{{"Kubernetes", {}}};
    const ApplyCase cases[] = {
        {kube, "we use kubernetties", "we use Kubernetes"},
        {kube, "kubernetes, fine", "Kubernetes, fine"},
        {kube, "(kubernetes) rocks", "Kubernetes) rocks"},  // leading punctuation is compared and replaced
        {{{"iPhone", {}}}, "Iphone iphone IPHONE", "IPhone iPhone IPhone"},
        {{{"API", {}}}, "the api works", "the API works"},
        {{{"éclair", {}}}, "Éclair", "Éclair"},  // non-ASCII capital at the word's start
        {{{"ßtraße", {}}}, "ẞtraße", "SStraße"},  // upper-case mapping of ß is two characters
        {{{"Postgres", {"post grass"}}}, "post grass", "post grass"},  // a word never joins two
        {{{"Postgres", {"postgrass"}}}, "postgrass.", "Postgres."},  // a variant yields the term
        {{{"alpha", {}}, {"Alpha", {}}}, "alpha", "alpha"},  // equal scores: the earlier entry
        {{{"abcdefghijkl", {}}, {"abcdefghijkx", {}}}, "abcdefghijkx", "abcdefghijkx"},  // better later score wins
        {kube, "hello - world & co\t\tok\n\n", "hello - world & co\t\tok\n\n"},
        {kube, "\u00A0 leading\u3000space ", "\u00A0 leading\u3000space "},
        {kube, "😀 🎉", "😀 🎉"},
        {{}, "  anything\u00A0at all ", "  anything\u00A0at all "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d::Dictionary(c.entries).apply(c.input), c.expected) << c.input;
    }
}

TEST(Dictionary, ThresholdIsInclusive) {
    // Edits x 100 <= 18 x length: nine edits of 50 letters are exactly at
    // the threshold (in doubles 1 - 9/50 lies above 0.82, so a strict
    // comparison would pass there too); one more falls below.
    struct Case {
        std::size_t length, edits;
        bool replaced;
    } cases[] = {{50, 9, true}, {50, 10, false}, {100, 18, true}, {100, 19, false}, {11, 1, true}, {11, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.edits) + " of " + std::to_string(c.length));
        const std::string term(c.length, 'a');
        const std::string heard = std::string(c.edits, 'b') + std::string(c.length - c.edits, 'a');
        EXPECT_EQ(d::Dictionary({{term, {}}}).apply(heard), c.replaced ? term : heard);
    }
}

TEST(Dictionary, TermsAsStored) {
    EXPECT_EQ(d::Dictionary({{"b", {"x"}}, {"", {}}, {"b", {}}}).terms(), (std::vector<std::string>{"b", "", "b"}));
    EXPECT_TRUE(d::Dictionary({}).terms().empty());
}

TEST(Suggest, SoundsLike) {
    struct Case {
        std::string term;
        std::string transcript;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Kubernetes", "we deployed cooper netties yesterday", {"cooper netties"}},
        {"Kubernetes", "Kubernetes cooper netties kubernetes", {"cooper netties"}},
        {"Kubernetes", "", {}},
        {"", "cooper netties", {}},
        {"abcd", "abcx abxx", {"abcx", "abxx"}},
        // three qualify (abcx, abxx, axxd); the best two win
        {"abcd", "axxd abxx abcx", {"abcx", "axxd"}},
        // equal scores keep the earlier one; case duplicates collapse to the first
        {"abcd", "Abce abcf abce", {"Abce", "abcf"}},
        // fewer than three words: only shorter windows
        {"ab cd", "ab cx", {"ab cx"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d::suggest_sounds_like(c.term, c.transcript), c.expected) << c.term << " / " << c.transcript;
    }
}

}  // namespace
