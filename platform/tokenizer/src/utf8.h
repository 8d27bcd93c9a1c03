// Small UTF-8 helpers shared by the tokenizer and the template engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velto::tokenizer::utf8 {

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there are not one. `need` receives the length the lead byte announces (1
// for a stray byte) and `valid_prefix` how many bytes form a correct start.
inline std::size_t sequence(std::string_view s, std::size_t i, std::size_t* valid_prefix = nullptr) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
        if (valid_prefix) *valid_prefix = 1;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        if (valid_prefix) *valid_prefix = 0;
        return 0;
    }
    std::size_t k = 1;
    for (; k < n && i + k < s.size(); ++k) {
        const unsigned char t = b(i + k);
        if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) break;
    }
    if (valid_prefix) *valid_prefix = k;
    return k == n ? n : 0;
}

// Invalid sequences become U+FFFD, one per maximal invalid subpart (as
// Rust's from_utf8_lossy and the Unicode recommendation do).
inline std::string lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t prefix = 0;
        const std::size_t n = sequence(s, i, &prefix);
        if (n) {
            out.append(s.data() + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += prefix ? prefix : 1;
        }
    }
    return out;
}

inline bool valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = sequence(s, i);
        if (!n) return false;
        i += n;
    }
    return true;
}

inline constexpr char32_t replacement = 0xFFFD;

// Decodes the code point at s[i] (i < s.size()) and advances i past it. Any
// bytes are safe: an ill-formed sequence decodes as U+FFFD and i skips its
// maximal invalid subpart, never past the end.
inline char32_t next(std::string_view s, std::size_t& i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    std::size_t prefix = 0;
    const std::size_t n = sequence(s, i, &prefix);
    if (n == 0) {
        i += prefix ? prefix : 1;
        return replacement;
    }
    const auto t = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
    char32_t cp;
    if (n == 2) cp = ((c & 0x1F) << 6) | t(1);
    else if (n == 3) cp = ((c & 0x0F) << 12) | (t(1) << 6) | t(2);
    else cp = ((c & 0x07) << 18) | (t(1) << 12) | (t(2) << 6) | t(3);
    i += n;
    return cp;
}

}  // namespace velto::tokenizer::utf8
