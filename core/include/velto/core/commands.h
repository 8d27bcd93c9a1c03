// Voice commands: English spoken commands become line breaks, punctuation
// marks and deletions of the sentence being dictated.
#pragma once

#include <string>
#include <string_view>

#include "velto/core/dictionary.h"

namespace velto::core::commands {

// A word as core, tail and following white space; the segmentation is the
// dictionary's.
using Token = dictionary::Token;

// The core without leading and trailing non-alphanumeric characters, fully
// lower-cased: "(Period" gives "period".
std::string normalize_word(std::string_view core);

// Removes trailing U+0020 and U+0009 only.
void trim_trailing_blanks(std::string& text);

// True when the tag's primary subtag (before the first "-" or "_") is "en",
// ignoring case. The tag is not trimmed.
bool voice_commands_supported(std::string_view language);

std::string apply_voice_commands(std::string_view transcript, bool enabled);

}  // namespace velto::core::commands
