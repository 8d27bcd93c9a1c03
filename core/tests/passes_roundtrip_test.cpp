// Every pass must hand back its input byte for byte when nothing matches.
#include <gtest/gtest.h>

#include <random>

#include "velto/core/commands.h"
#include "velto/core/dictionary.h"
#include "velto/core/lists.h"
#include "velto/core/snippets.h"

namespace {

using namespace velto::core;

TEST(PassesRoundTrip, UnmatchedTextComesBackUnchanged) {
    // Words far from every entry below, none a command word or a bare number.
    const char* words[] = {"hello",   "World",  "(quoted)", "end.",  "—",    "&",       "😀",  "naïve",
                           "ΟΔΟΣ",    "straße", "中文",     "l'été", "x1",   "2nd",     "#3", "...",
                           "Ünïcode", "a,b",    "\xFF",     "é\xC3", "new,", "scratch", "-5", "ok?!"};
    const char* spaces[] = {" ", "  ", "\t", "\n", "\r\n", "\u00A0", "\u3000", "\u2028", " \t "};
    const dictionary::Dictionary dict({{"Kubernetes", {"cooper netties"}}, {"PostgreSQL", {"postgres queue l"}}});
    const snippets::Snippets snips({{"my home address", "X"}, {"signature block", "Y"}});

    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
    std::uniform_int_distribution<std::size_t> space(0, std::size(spaces) - 1);
    std::uniform_int_distribution<int> count(0, 30);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        if (round % 3 == 0) text += spaces[space(rng)];
        for (int n = count(rng); n > 0; --n) {
            text += words[word(rng)];
            if (n > 1 || round % 2 == 0) text += spaces[space(rng)];
        }
        ASSERT_EQ(dict.apply(text), text);
        ASSERT_EQ(snips.apply(text), text);
        ASSERT_EQ(lists::format_numbered_list(text), text);
        ASSERT_EQ(commands::apply_voice_commands(text, true), text);

        std::string joined;
        for (const auto& t : dictionary::tokenize(text)) joined.append(t.core).append(t.tail).append(t.space);
        ASSERT_EQ(joined, text);
    }
}

}  // namespace
