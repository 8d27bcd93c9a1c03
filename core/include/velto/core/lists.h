// Numbered lists: a dictated run of item numbers from 1 becomes one item a line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/core/dictionary.h"

namespace velto::core::lists {

struct Marker {
    enum class Strength : std::uint8_t { Strong = 1, Weak };
    std::size_t index = 0;  // token index
    std::uint64_t number = 0;
    Strength strength = Strength::Weak;
    bool operator==(const Marker&) const = default;
};

// The marker test for one token: ASCII digits only (leading zeros allowed,
// value within 64 bits) and a tail that is empty or starts with ".", ")",
// ":" or ",".
std::optional<Marker> parse_marker(const dictionary::Token& token, std::size_t index);

// Every marker of the tokens, in order.
std::vector<Marker> parse_marker(std::span<const dictionary::Token> tokens);

// Core, tail and space of each token, concatenated.
std::string join_tokens(std::span<const dictionary::Token> tokens);

// Spoken numbered lists, one item per line. The markers must start at 1 and
// count up by one (a marker that breaks the count is text of the last item),
// with a word between each two; a last marker with no word after it is text
// of the item before. Two strong markers ("1." "1)") make a list, or three
// when any is weak ("1" "1," "1:"); otherwise the text is returned unchanged.
std::string format_numbered_list(std::string_view text);

}  // namespace velto::core::lists
