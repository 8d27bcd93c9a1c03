// Pattern matching and the checks that keep server data out of unsafe paths.
#include <velto/hub/hub.h>

#include "internal.h"

#include <fnmatch.h>

#include <cctype>

namespace velto::hub {

bool matches_patterns(std::string_view path, const std::vector<std::string>& patterns) {
    if (patterns.empty()) return true;
    const std::string p(path);
    for (std::string pat : patterns) {
        if (!pat.empty() && pat.back() == '/') pat += '*';
        if (fnmatch(pat.c_str(), p.c_str(), 0) == 0) return true;
    }
    return false;
}

bool is_safe_repo_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('/', start);
        const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (char c : path)
        if (c == '\0' || c == '\\') return false;
    return true;
}

bool is_commit_hash(std::string_view s) {
    if (s.size() != 40) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace detail {

std::optional<std::string> normalise_etag(std::string_view raw) {
    if (raw.substr(0, 2) == "W/") raw.remove_prefix(2);
    while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
    if (raw.empty() || raw.size() > 200 || raw.front() == '.') return std::nullopt;
    // A partial download's name: a finished blob must never be taken for another's partial one.
    if (raw.ends_with(".incomplete")) return std::nullopt;
    for (char c : raw)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return std::nullopt;
    return std::string(raw);
}

std::string percent_encode(std::string_view s, bool keep_slash) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> next_link(std::string_view header) {
    // <url>; rel="next", <url>; rel="prev"
    std::size_t pos = 0;
    while (true) {
        const auto open = header.find('<', pos);
        if (open == std::string_view::npos) return std::nullopt;
        const auto close = header.find('>', open);
        if (close == std::string_view::npos) return std::nullopt;
        const auto end = header.find('<', close);
        const auto params =
            header.substr(close + 1, end == std::string_view::npos ? std::string_view::npos : end - close - 1);
        if (params.find("rel=\"next\"") != std::string_view::npos || params.find("rel=next") != std::string_view::npos)
            return std::string(header.substr(open + 1, close - open - 1));
        pos = close;
    }
}

std::string origin_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    const auto end = url.find_first_of("/?#", scheme + 3);
    std::string o(url.substr(0, end));
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
}

bool is_https(std::string_view url) { return origin_of(url).starts_with("https://"); }

bool redirect_allowed(std::string_view from, std::string_view to) {
    const std::string target = origin_of(to);
    if (is_https(from)) return target.starts_with("https://");
    return target.starts_with("https://") || target.starts_with("http://");
}

std::string relative_blob_link(std::string_view path_in_repo, std::string_view etag) {
    std::string link = "../../";
    for (char c : path_in_repo)
        if (c == '/') link += "../";
    return link + "blobs/" + std::string(etag);
}

}  // namespace detail
}  // namespace velto::hub
