#pragma once

#include <string>
#include <string_view>

namespace velto::engine::detail {

// Removes Unicode white space (line breaks included) at both ends of UTF-8
// text; malformed bytes count as text.
std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace velto::engine::detail
