#include "velto/core/lists.h"

#include <gtest/gtest.h>

namespace l = velto::core::lists;
namespace d = velto::core::dictionary;

namespace {

TEST(Lists, ParseMarker) {
    using S = l::Marker::Strength;
    struct Case {
        std::string word;
        bool marker;
        std::uint64_t number;
        S strength;
    };
    const Case cases[] = {
        {"1.", true, 1, S::Strong},
        {"2)", true, 2, S::Strong},
        {"3.)", true, 3, S::Strong},
        {"1", true, 1, S::Weak},
        {"2:", true, 2, S::Weak},
        {"3,", true, 3, S::Weak},
        {"0001.", true, 1, S::Strong},
        {"18446744073709551615", true, 18446744073709551615u, S::Weak},
        {"000000000000000000000018446744073709551615.", true, 18446744073709551615u, S::Strong},
        {"18446744073709551616", false, 0, S::Weak},
        {"99999999999999999999", false, 0, S::Weak},
        {"1st", false, 0, S::Weak},
        {"1.5", false, 0, S::Weak},
        {"(1)", false, 0, S::Weak},
        {"#1", false, 0, S::Weak},
        {"1-", false, 0, S::Weak},
        {"-1", false, 0, S::Weak},
        {"١.", false, 0, S::Weak},  // non-ASCII digit
        {".", false, 0, S::Weak},
    };
    for (const auto& c : cases) {
        const auto tokens = d::tokenize(c.word);
        ASSERT_EQ(tokens.size(), 1u);
        const auto m = l::parse_marker(tokens[0], 4);
        ASSERT_EQ(m.has_value(), c.marker) << c.word;
        if (m) {
            EXPECT_EQ(*m, (l::Marker{4, c.number, c.strength})) << c.word;
        }
    }
}

TEST(Lists, Format) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"1. Buy milk 2. Call mom", "1. Buy milk\n2. Call mom"},
        {"Shopping list: 1) eggs 2) milk.", "Shopping list:\n1. eggs\n2. milk."},
        {"1, eggs 2, milk", "1, eggs 2, milk"},
        {"1, eggs 2, milk 3, bread", "1. eggs\n2. milk\n3. bread"},
        {"1. eggs 2, milk", "1. eggs 2, milk"},
        {"2. eggs 3. milk", "2. eggs 3. milk"},
        {"I have 2 kids 1. Tom 2. Ann", "I have 2 kids 1. Tom 2. Ann"},
        {"1. 2. 3.", "1. 2. 3."},
        {"1. a 2. b 4. c", "1. a\n2. b 4. c"},
        {"1. a 2. b 3 apples", "1. a\n2. b\n3. apples"},
        {"01. a 02. b", "1. a\n2. b"},
        {"1. a  \t2. b  ", "1. a\n2. b  "},
        {"note:   1. a 2. b", "note:\n1. a\n2. b"},
        {"  1. a 2. b", "  1. a\n2. b"},  // white-space-only prefix stays, no line feed
        {"— 1. a 2. b", "— 1. a\n2. b"},  // punctuation-only prefix likewise
        {"1.\na 2.\nb", "1.\na\n2.\nb"},
        {"1. a 2. b\u00A0", "1. a\n2. b\u00A0"},
        {"1. a\u3000 2. b", "1. a\n2. b"},
        {"1. a 18446744073709551616. b", "1. a 18446744073709551616. b"},
        {"1. x 2. 3. y", "1. x 2. 3. y"},  // markers 2 and 3 with no word between
        // A last marker with no word after it stays text of the item before.
        {"1. Buy milk 2. Call mom at 3", "1. Buy milk\n2. Call mom at 3"},
        {"1. a 2. b 3.", "1. a\n2. b 3."},
        {"1, a 2, b 3, c 4,", "1. a\n2. b\n3. c 4,"},
        {"1, a 2, b 3,", "1, a 2, b 3,"},  // two weak markers are too few
        {"1. a 2.", "1. a 2."},
        {"no list here", "no list here"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(l::format_numbered_list(c.input), c.expected) << c.input;
    }
}

}  // namespace
