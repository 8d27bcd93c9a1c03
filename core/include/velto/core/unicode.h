// The core's Unicode layer: iteration by scalar values over UTF-8 and the
// character properties, case mappings and similarity the text passes use
// (ICU underneath). Invalid UTF-8 reads as U+FFFD, one per bad byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it. An invalid
// or truncated sequence yields U+FFFD and advances by one byte, so callers
// never loop or read past the end.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (surrogates and out-of-range values become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// One scalar value of a UTF-8 text and the bytes it occupies there.
struct Scalar {
    char32_t value;
    std::size_t offset;
    std::size_t size;
};

// Forward range over the scalar values of a UTF-8 text:
//   for (Scalar s : scalars(text)) ...
class ScalarRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Scalar;
        using difference_type = std::ptrdiff_t;
        using pointer = const Scalar*;
        using reference = const Scalar&;

        iterator() = default;
        iterator(std::string_view text, std::size_t pos) : text_(text) { load(pos); }
        reference operator*() const { return cur_; }
        pointer operator->() const { return &cur_; }
        iterator& operator++() {
            load(cur_.offset + cur_.size);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& o) const { return cur_.offset == o.cur_.offset; }

    private:
        void load(std::size_t pos) {
            cur_.offset = pos;
            if (pos >= text_.size()) {
                cur_ = {0, text_.size(), 0};
                return;
            }
            std::size_t next = pos;
            cur_.value = decode_next(text_, next);
            cur_.size = next - pos;
        }
        std::string_view text_;
        Scalar cur_{0, 0, 0};
    };

    explicit ScalarRange(std::string_view text) : text_(text) {}
    iterator begin() const { return {text_, 0}; }
    iterator end() const { return {text_, text_.size()}; }

private:
    std::string_view text_;
};

inline ScalarRange scalars(std::string_view text) { return ScalarRange(text); }

// The text as scalar values.
std::u32string to_scalars(std::string_view text);
std::size_t scalar_count(std::string_view text);

// Character properties.
bool is_white_space(char32_t cp);  // White_Space
bool is_alphanumeric(char32_t cp);  // Alphabetic, or general category Number
bool is_uppercase(char32_t cp);  // Uppercase

bool contains_alphanumeric(std::string_view text);

// Full case mappings of the root locale ('ß' upper-cases to "SS", a final
// sigma lower-cases to 'ς'). The result is always valid UTF-8.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// White_Space trimming; the result is a view into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Levenshtein edit distance over scalar values (unit costs).
std::size_t levenshtein(std::u32string_view a, std::u32string_view b);

// 1 - distance / longer length in scalar values; 1.0 for two empty strings.
double similarity(std::u32string_view a, std::u32string_view b);
double similarity(std::string_view a, std::string_view b);

// A similarity kept as its two integers, so that a threshold in hundredths
// is compared exactly and its equal case exists (in doubles 1 - 9/50 is
// 0.8200000000000001, above 0.82).
struct Similarity {
    std::size_t distance = 0;
    std::size_t longer = 0;  // 0 for two empty strings: similarity 1

    // 1 - distance / longer >= percent / 100, that is
    // distance x 100 <= (100 - percent) x longer.
    bool reaches(unsigned percent) const { return distance * 100 <= (100 - percent) * longer; }
    // A higher similarity: fewer edits per character of the longer string.
    bool operator>(const Similarity& other) const {
        return distance * std::max<std::size_t>(other.longer, 1) < other.distance * std::max<std::size_t>(longer, 1);
    }
    double value() const;
};

// Distances from one string to many others, with the per-string set-up
// done once. Keeps a view of `from`, which must outlive it.
class EditDistance {
public:
    explicit EditDistance(std::u32string_view from);
    std::size_t to(std::u32string_view other) const;
    Similarity similarity(std::u32string_view other) const;

private:
    std::uint64_t positions(char32_t c) const;
    std::u32string_view from_;
    std::uint64_t ascii_[128] = {};
    std::vector<std::pair<char32_t, std::uint64_t>> other_;
};

// The highest similarity two strings of these lengths can have: the edit
// distance is at least the length difference.
Similarity similarity_bound(std::size_t a, std::size_t b);

}  // namespace velto::core::unicode
