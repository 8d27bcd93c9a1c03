#include "velto/core/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace velto::core::unicode {

char32_t decode_next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    if (pos + len > text.size()) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u32string to_scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_next(text, pos));
    return out;
}

std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) decode_next(text, pos);
    return n;
}

bool is_white_space(char32_t cp) {
    if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z');
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool is_uppercase(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    return u_isUUppercase(static_cast<UChar32>(cp));
}

bool contains_alphanumeric(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_alphanumeric(decode_next(text, pos))) return true;
    }
    return false;
}

namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text with every invalid byte replaced by U+FFFD, so ICU only ever
// sees well-formed input.
std::string sanitized(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_next(text, pos));
    return out;
}

const UCaseMap* root_case_map() {
    static const UCaseMap* map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
        return U_SUCCESS(err) ? m : nullptr;
    }();
    return map;
}

using Utf8Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Utf8Mapper mapper, bool upper) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
            if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
        }
        return out;
    }
    const std::string src = sanitized(text);
    const UCaseMap* map = root_case_map();
    if (map == nullptr) return src;  // ICU data missing: leave the text as it is
    std::string out(src.size() + src.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = mapper(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                 static_cast<int32_t>(src.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n), '\0');
            continue;
        }
        if (U_FAILURE(err)) return src;
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return src;
}

}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower, false); }
std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper, true); }

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(decode_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_white_space(decode_next(text, pos))) end = pos;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

EditDistance::EditDistance(std::u32string_view from) : from_(from) {
    if (from_.size() > 64) return;
    for (std::size_t i = 0; i < from_.size(); ++i) {
        const char32_t c = from_[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c < 128) {
            ascii_[c] |= bit;
            continue;
        }
        auto it = std::find_if(other_.begin(), other_.end(), [c](const auto& p) { return p.first == c; });
        if (it == other_.end()) {
            other_.emplace_back(c, bit);
        } else {
            it->second |= bit;
        }
    }
}

std::uint64_t EditDistance::positions(char32_t c) const {
    if (c < 128) return ascii_[c];
    for (const auto& [k, v] : other_)
        if (k == c) return v;
    return 0;
}

// Bit-parallel edit distance (Myers, in Hyyro's formulation): one pass over
// `to`, a few word operations per character, for `from` up to 64 long;
// the textbook single-row matrix beyond that.
std::size_t EditDistance::to(std::u32string_view to) const {
    const std::size_t m = from_.size();
    if (m == 0) return to.size();
    if (to.empty()) return m;
    if (m > 64) {
        std::vector<std::size_t> row(to.size() + 1);
        for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= m; ++i) {
            std::size_t diag = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= to.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({up + 1, row[j - 1] + 1, diag + (from_[i - 1] == to[j - 1] ? 0 : 1)});
                diag = up;
            }
        }
        return row[to.size()];
    }
    const std::uint64_t last = std::uint64_t{1} << (m - 1);
    std::uint64_t pv = ~std::uint64_t{0};
    std::uint64_t mv = 0;
    std::size_t score = m;
    for (const char32_t c : to) {
        const std::uint64_t eq = positions(c);
        const std::uint64_t xv = eq | mv;
        const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        std::uint64_t ph = mv | ~(xh | pv);
        std::uint64_t mh = pv & xh;
        if (ph & last) {
            ++score;
        } else if (mh & last) {
            --score;
        }
        ph = (ph << 1) | 1;
        mh <<= 1;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
    }
    return score;
}

double Similarity::value() const {
    if (longer == 0) return 1.0;
    return 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
}

Similarity EditDistance::similarity(std::u32string_view to) const {
    return {this->to(to), std::max(from_.size(), to.size())};
}

Similarity similarity_bound(std::size_t a, std::size_t b) { return {a > b ? a - b : b - a, std::max(a, b)}; }

std::size_t levenshtein(std::u32string_view a, std::u32string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    return EditDistance(a).to(b);
}

double similarity(std::u32string_view a, std::u32string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    return EditDistance(a).similarity(b).value();
}

double similarity(std::string_view a, std::string_view b) { return similarity(to_scalars(a), to_scalars(b)); }

}  // namespace velto::core::unicode
