#include "velto/core/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace u = velto::core::unicode;

namespace {

TEST(Unicode, Properties) {
    struct Case {
        char32_t cp;
        bool space, alnum, upper;
    };
    const Case cases[] = {
        {U' ', true, false, false},     {U'\t', true, false, false},
        {U'\n', true, false, false},    {0x00A0, true, false, false},
        {0x3000, true, false, false},   {0x2028, true, false, false},
        {0x0085, true, false, false},   {0x200B, false, false, false},  // zero-width space is not White_Space
        {U'a', false, true, false},     {U'Z', false, true, true},
        {U'7', false, true, false},     {U'é', false, true, false},
        {U'É', false, true, true},      {U'Ω', false, true, true},
        {0x0663, false, true, false},  // Arabic-Indic three
        {0x00BD, false, true, false},  // vulgar fraction one half (No)
        {0x4E2D, false, true, false},  // CJK ideograph
        {U'-', false, false, false},    {0x2014, false, false, false},
        {0x1F600, false, false, false}, {u::kReplacement, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        EXPECT_EQ(u::is_white_space(c.cp), c.space);
        EXPECT_EQ(u::is_alphanumeric(c.cp), c.alnum);
        EXPECT_EQ(u::is_uppercase(c.cp), c.upper);
    }
}

TEST(Unicode, FullCaseMappings) {
    EXPECT_EQ(u::to_upper("straße"), "STRASSE");
    EXPECT_EQ(u::to_lower("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(u::to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");  // final sigma only at a word's end
    EXPECT_EQ(u::to_lower("İ"), "i\u0307");  // root locale, not Turkish
    EXPECT_EQ(u::to_upper("ŉ"), "\u02BCN");
    EXPECT_EQ(u::to_lower("Hello World"), "hello world");
    EXPECT_EQ(u::to_upper("mixed Ünïcode 42"), "MIXED ÜNÏCODE 42");
    EXPECT_EQ(u::to_lower(""), "");
}

TEST(Unicode, InvalidBytesReadAsReplacement) {
    const std::string bad =
        "a\xFF\xC3"
        "b\xE2\x82";
    EXPECT_EQ(u::to_scalars(bad),
              (std::u32string{U'a', u::kReplacement, u::kReplacement, U'b', u::kReplacement, u::kReplacement}));
    EXPECT_EQ(u::scalar_count(bad), 6u);
    EXPECT_EQ(u::to_lower("\xC0\x80X"), "\uFFFD\uFFFDx");
    EXPECT_EQ(u::to_upper("\xED\xA0\x80é"), "\uFFFD\uFFFD\uFFFDÉ");  // encoded surrogate
    EXPECT_FALSE(u::contains_alphanumeric("\xFF\xFE"));

    std::vector<u::Scalar> seen(u::scalars(bad).begin(), u::scalars(bad).end());
    ASSERT_EQ(seen.size(), 6u);
    std::size_t covered = 0;
    for (const auto& s : seen) {
        EXPECT_EQ(s.offset, covered);
        EXPECT_EQ(s.size, 1u);
        covered += s.size;
    }
    EXPECT_EQ(covered, bad.size());
}

TEST(Unicode, ScalarIterationCoversEveryByte) {
    const std::string text = "aé中😀";
    std::vector<std::pair<char32_t, std::size_t>> seen;
    for (const u::Scalar s : u::scalars(text)) seen.emplace_back(s.value, s.size);
    EXPECT_EQ(seen, (std::vector<std::pair<char32_t, std::size_t>>{{U'a', 1}, {U'é', 2}, {U'中', 3}, {U'😀', 4}}));
    EXPECT_EQ(u::scalars("").begin(), u::scalars("").end());
}

TEST(Unicode, TrimsWhiteSpaceOnly) {
    const std::string nbsp = "\u00A0", ideo = "\u3000";
    EXPECT_EQ(u::trim(" \t\n" + nbsp + "a b" + ideo + " "), "a b");
    EXPECT_EQ(u::trim_start(ideo + "x "), "x ");
    EXPECT_EQ(u::trim_end(" x" + nbsp), " x");
    EXPECT_EQ(u::trim(" \u200Bx\u200B "), "\u200Bx\u200B");
    EXPECT_EQ(u::trim(ideo + nbsp), "");
    EXPECT_EQ(u::trim_end("x\xFF "), "x\xFF");
}

TEST(Unicode, SimilarityCountsScalarValues) {
    struct Case {
        const char* a;
        const char* b;
        double expected;
    };
    const Case cases[] = {
        {"", "", 1.0},
        {"", "abc", 0.0},
        {"kubernetes", "kubernetes", 1.0},
        {"kubernetties", "kubernetes", 1.0 - 2.0 / 12.0},
        {"(kubernetes", "kubernetes", 1.0 - 1.0 / 11.0},
        {"cooper netties", "kubernetes", 0.5},
        {"my adress", "my address", 0.9},
        {"café", "cafe", 0.75},  // é is one character, not two bytes
        {"😀", "😁", 0.0},
        {"abc", "xyz", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_DOUBLE_EQ(u::similarity(c.a, c.b), c.expected);
        EXPECT_DOUBLE_EQ(u::similarity(c.b, c.a), c.expected);
    }
}

TEST(Unicode, SimilarityComparesExactly) {
    // At a threshold, and between equal fractions, the integers decide.
    EXPECT_TRUE((u::Similarity{9, 50}.reaches(82)));
    EXPECT_FALSE((u::Similarity{10, 50}.reaches(82)));
    EXPECT_TRUE((u::Similarity{3, 20}.reaches(85)));
    EXPECT_TRUE((u::Similarity{7, 14}.reaches(50)));
    EXPECT_TRUE((u::Similarity{0, 0}.reaches(100)));
    EXPECT_FALSE((u::Similarity{1, 5} > u::Similarity{2, 10}));
    EXPECT_FALSE((u::Similarity{2, 10} > u::Similarity{1, 5}));
    EXPECT_TRUE((u::Similarity{1, 6} > u::Similarity{2, 10}));
    EXPECT_TRUE((u::Similarity{0, 0} > u::Similarity{1, 5}));
    EXPECT_FALSE((u::Similarity{0, 0} > u::Similarity{0, 5}));
    EXPECT_DOUBLE_EQ((u::Similarity{9, 50}.value()), 1.0 - 9.0 / 50.0);
}

// Reference distance, the textbook full matrix.
std::size_t naive_distance(const std::u32string& a, const std::u32string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    return d[a.size()][b.size()];
}

TEST(Unicode, LevenshteinMatchesReferenceOnRandomStrings) {
    // Small alphabets with non-ASCII letters force many partial matches;
    // lengths straddle the 64-character word boundary.
    const char32_t alphabet[] = {U'a', U'b', U'c', U' ', U'é', U'ß', U'中', U'😀'};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int> len(0, 80);
    for (int round = 0; round < 400; ++round) {
        std::u32string a, b;
        for (int i = len(rng); i > 0; --i) a.push_back(alphabet[pick(rng)]);
        for (int i = len(rng); i > 0; --i) b.push_back(alphabet[pick(rng)]);
        ASSERT_EQ(u::levenshtein(a, b), naive_distance(a, b)) << round;
    }
    EXPECT_EQ(u::levenshtein(std::u32string(64, U'a'), std::u32string(64, U'b')), 64u);
    EXPECT_EQ(u::levenshtein(std::u32string(64, U'a'), U""), 64u);
}

}  // namespace
