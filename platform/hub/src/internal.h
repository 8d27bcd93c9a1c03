// Pieces of the client shared by its source files and white-box tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::hub::detail {

// Drops a leading "W/" and the surrounding quotes; nullopt unless the rest
// is a safe blob file name (letters, digits, "-", "_", ".", not leading ".",
// not ending in ".incomplete").
std::optional<std::string> normalise_etag(std::string_view raw);

// Percent-encodes every byte outside the unreserved set; "/" kept when asked.
std::string percent_encode(std::string_view s, bool keep_slash);

// The target of a rel="next" link in a Link header, if any.
std::optional<std::string> next_link(std::string_view link_header);

// "scheme://host[:port]" of a URL, lower-cased; empty when it has none.
std::string origin_of(std::string_view url);

// True when the URL's scheme is https.
bool is_https(std::string_view url);

// Whether a redirect from `from` may go to `to`: http or https, and only
// https once the request started on https.
bool redirect_allowed(std::string_view from, std::string_view to);

// The link text for a snapshot entry at `path_in_repo` pointing to blobs/<etag>.
std::string relative_blob_link(std::string_view path_in_repo, std::string_view etag);

}  // namespace velto::hub::detail
