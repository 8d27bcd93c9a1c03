#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pretokenize.h"
#include "utf8.h"
#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::detail {
namespace {

std::vector<std::string> pieces(const Splitter& s, std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    s.split(text, ranges);
    std::vector<std::string> out;
    for (auto [b, e] : ranges) out.emplace_back(text.substr(b, e - b));
    return out;
}

struct SplitCase {
    std::string text;
    std::vector<std::string> pieces;
};

// Reference splits of the Qwen pattern, made with Python's regex module.
const std::vector<SplitCase> kQwenSplits = {
    {"Hello  world\n\n123 it's", {"Hello", " ", " world", "\n\n", "1", "2", "3", " it", "'s"}},
    {"I'M fine.\n  Next", {"I", "'M", " fine", ".\n", " ", " Next"}},
    {"  x", {" ", " x"}},
    {"x  ", {"x", "  "}},
    {"\xC3\x87"
     "a va? 42%",
     {"\xC3\x87"
      "a",
      " va", "?", " ", "4", "2", "%"}},
    {"a\xC2\xA0"
     "b",
     {"a",
      "\xC2\xA0"
      "b"}},
    // U+000B and U+0085 are white space to Oniguruma though not to ICU's \s.
    {"a\x0B\x0B"
     "b",
     {"a", "\x0B",
      "\x0B"
      "b"}},
    {"x \xC2\x85\n y", {"x", " \xC2\x85\n", " y"}},
    {"\t.", {"\t", "."}},
    {"ab  \n  \t", {"ab", "  \n", "  \t"}},
};

TEST(Split, QwenPatternMatchesReferenceSplits) {
    const auto scanner = Splitter::make(qwen_pattern);
    const auto regex = Splitter::make_regex(qwen_pattern);
    for (const auto& c : kQwenSplits) {
        EXPECT_EQ(pieces(*scanner, c.text), c.pieces) << "scanner: " << c.text;
        EXPECT_EQ(pieces(*regex, c.text), c.pieces) << "regex: " << c.text;
    }
}

// The hand-written scanner must agree with the regex on any text.
TEST(Split, ScannerAgreesWithRegexOnRandomText) {
    const auto scanner = Splitter::make(qwen_pattern);
    const auto regex = Splitter::make_regex(qwen_pattern);
    const char32_t alphabet[] = {'a',  'Z',    's',    'S',    'l',     'e',    '\'',  ' ',    ' ',
                                 '\n', '\r',   '\t',   0x0B,   0x85,    0xA0,   '1',   '.',    '!',
                                 0xE9, 0x65E5, 0x2003, 0x2028, 0x1F389, 0x0301, 0x17F, 0x00B2, 0x0663};
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int len = static_cast<int>(rng() % 24);
        for (int i = 0; i < len; ++i) utf8::append(text, alphabet[rng() % std::size(alphabet)]);
        ASSERT_EQ(pieces(*scanner, text), pieces(*regex, text)) << "text: " << text;
    }
}

TEST(Split, GapsBetweenMatchesBecomePieces) {
    const auto s = Splitter::make("[0-9]+");
    EXPECT_EQ(pieces(*s, "ab12cd3"), (std::vector<std::string>{"ab", "12", "cd", "3"}));
    EXPECT_THROW(Splitter::make("(unclosed"), std::invalid_argument);
}

// A pattern that backtracks exponentially stops at its step budget with a
// tokenizer error instead of hanging; ordinary long text stays in budget.
TEST(Split, RunawayPatternFailsInsteadOfHanging) {
    const auto runaway = Splitter::make("([^Z]|[^Z])*Z");
    try {
        pieces(*runaway, std::string(24, 'a'));
        ADD_FAILURE() << "split";
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(error_domain, static_cast<std::int64_t>(ErrorCode::SplitTooSlow))) << e.what();
    }
    EXPECT_EQ(pieces(*runaway, "abZ"), (std::vector<std::string>{"abZ"}));
    std::string prose;
    for (int i = 0; i < 4000; ++i) prose += "Twelve quick words, and a 3.5% rise!\n  ";
    EXPECT_GT(pieces(*Splitter::make_regex(gpt2_pattern), prose).size(), 40000u);
    EXPECT_GT(pieces(*Splitter::make_regex(qwen_pattern), prose).size(), 40000u);
}

}  // namespace
}  // namespace velto::tokenizer::detail
