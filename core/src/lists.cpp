#include "velto/core/lists.h"

#include <algorithm>
#include <limits>

#include "velto/core/unicode.h"

namespace velto::core::lists {

std::optional<Marker> parse_marker(const dictionary::Token& token, std::size_t index) {
    if (token.core.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : token.core) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    Marker marker{index, value, Marker::Strength::Weak};
    if (token.tail.empty()) return marker;
    switch (token.tail.front()) {
    case '.':
    case ')': marker.strength = Marker::Strength::Strong; return marker;
    case ':':
    case ',': return marker;
    default: return std::nullopt;
    }
}

std::vector<Marker> parse_marker(std::span<const dictionary::Token> tokens) {
    std::vector<Marker> markers;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (auto marker = parse_marker(tokens[i], i)) markers.push_back(*marker);
    return markers;
}

std::string join_tokens(std::span<const dictionary::Token> tokens) {
    std::string out;
    for (const auto& token : tokens) {
        out += token.core;
        out += token.tail;
        out += token.space;
    }
    return out;
}

std::string format_numbered_list(std::string_view text) {
    const auto tokens = dictionary::tokenize(text);
    const auto markers = parse_marker(std::span<const dictionary::Token>(tokens));
    const auto unchanged = [&] { return std::string(text); };
    if (markers.empty() || markers.front().number != 1) return unchanged();

    std::size_t run = 1;
    while (run < markers.size() && markers[run - 1].number != std::numeric_limits<std::uint64_t>::max() &&
           markers[run].number == markers[run - 1].number + 1)
        ++run;

    const auto has_word = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (!tokens[i].core.empty()) return true;
        return false;
    };
    for (std::size_t m = 1; m < run; ++m)
        if (!has_word(markers[m - 1].index + 1, markers[m].index)) return unchanged();
    // A last marker with no word after it ("… call mom at 3") is text of the
    // item before, not an empty item.
    if (run >= 2 && !has_word(markers[run - 1].index + 1, tokens.size())) --run;

    const bool any_weak = std::any_of(markers.begin(), markers.begin() + static_cast<std::ptrdiff_t>(run),
                                      [](const Marker& m) { return m.strength == Marker::Strength::Weak; });
    if (run < (any_weak ? 3u : 2u)) return unchanged();

    const std::span<const dictionary::Token> all(tokens);
    std::string out;
    out.reserve(text.size() + run * 2);
    const std::size_t first = markers.front().index;
    const std::string prefix = join_tokens(all.first(first));
    if (has_word(0, first)) {
        out += unicode::trim_end(prefix);
        out += '\n';
    } else {
        out += prefix;
    }
    for (std::size_t m = 0; m < run; ++m) {
        const std::size_t at = markers[m].index;
        const std::size_t end = m + 1 < run ? markers[m + 1].index : tokens.size();
        out += std::to_string(markers[m].number);
        out += '.';
        std::string item(tokens[at].space);
        item += join_tokens(all.subspan(at + 1, end - at - 1));
        if (m + 1 < run) {
            out += unicode::trim_end(item);
            out += '\n';
        } else {
            out += item;
        }
    }
    return out;
}

}  // namespace velto::core::lists
