// The core's Unicode layer: iteration by scalar values over UTF-8 and the
// character properties the text passes use (ICU underneath).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::core::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar value at `pos` and advances `pos` past it. An invalid
// or truncated sequence yields U+FFFD and advances by one byte, so callers
// never loop or read past the end.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` (surrogates and out-of-range values become U+FFFD).
void append_utf8(std::string& out, char32_t cp);

}  // namespace velto::core::unicode
