// Turning emitted vocabulary pieces into text.
#pragma once

#include <string>
#include <vector>

namespace velto::platform::speech {

// Concatenates the pieces of ids: "▁" becomes a space, "<0xNN>" the byte NN;
// invalid UTF-8 becomes U+FFFD; white space at both ends is trimmed.
std::string detokenize(const std::vector<std::string>& vocabulary, const std::vector<int>& ids);

}  // namespace velto::platform::speech
