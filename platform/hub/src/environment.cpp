// Repository identifiers and what the environment says about the hub.
#include <velto/hub/hub.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace velto::hub {
namespace fs = std::filesystem;

namespace {

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}
bool is_word_char(char c) { return is_id_char(c) && c != '-' && c != '.'; }

bool valid_component(std::string_view s, std::size_t max_len) {
    if (s.empty() || s.size() > max_len) return false;
    for (char c : s)
        if (!is_id_char(c)) return false;
    return is_word_char(s.front()) && is_word_char(s.back());
}

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

fs::path home_folder() {
    if (auto h = env("HOME")) return *h;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

fs::path expand_tilde(const std::string& p) {
    if (p == "~") return home_folder();
    if (p.size() >= 2 && p[0] == '~' && p[1] == '/') return home_folder() / p.substr(2);
    return p;
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

// Line breaks removed, surrounding white space trimmed; empty means none.
std::optional<std::string> clean_token(std::string_view raw) {
    std::string cleaned;
    for (char c : raw)
        if (c != '\r' && c != '\n') cleaned += c;
    const auto b = cleaned.find_first_not_of(" \t\f\v");
    if (b == std::string::npos) return std::nullopt;
    return cleaned.substr(b, cleaned.find_last_not_of(" \t\f\v") - b + 1);
}

std::optional<std::string> read_token_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return clean_token(text);
}

}  // namespace

std::optional<RepoId> parse_repo_id(std::string_view id) {
    const auto slash = id.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = id.substr(0, slash);
    const std::string_view name = id.substr(slash + 1);
    if (!valid_component(owner, 96) || !valid_component(name, 96)) return std::nullopt;
    if (id.find("--") != std::string_view::npos || id.find("..") != std::string_view::npos) return std::nullopt;
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".git") return std::nullopt;
    return RepoId{std::string(owner), std::string(name)};
}

std::string endpoint_from_environment() {
    std::string e = env("HF_ENDPOINT").value_or("https://huggingface.co");
    while (!e.empty() && e.back() == '/') e.pop_back();
    return e;
}

std::optional<std::string> token_from_environment() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN"})
        if (auto v = env(name))
            if (auto t = clean_token(*v)) return t;
    std::vector<fs::path> files;
    if (auto p = env("HF_TOKEN_PATH")) files.push_back(expand_tilde(*p));
    if (auto h = env("HF_HOME")) files.push_back(expand_tilde(*h) / "token");
    if (auto x = env("XDG_CACHE_HOME")) files.push_back(expand_tilde(*x) / "huggingface" / "token");
    files.push_back(home_folder() / ".cache" / "huggingface" / "token");
    files.push_back(home_folder() / ".huggingface" / "token");
    for (const auto& f : files)
        if (auto t = read_token_file(f)) return t;
    return std::nullopt;
}

fs::path huggingface_cache_directory() {
    if (auto v = env("HF_HUB_CACHE")) return absolute_or_same(expand_tilde(*v));
    if (auto v = env("HF_HOME")) return absolute_or_same(expand_tilde(*v) / "hub");
    const fs::path dot = home_folder() / ".cache" / "huggingface" / "hub";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dot, ec))) return dot;
    fs::path caches = home_folder() / ".cache";
    if (auto x = env("XDG_CACHE_HOME"); x && fs::path(*x).is_absolute()) caches = *x;
    return caches / "huggingface" / "hub";
}

}  // namespace velto::hub
