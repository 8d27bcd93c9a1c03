#include "velto/engine/model_cache.h"

#include <QStandardPaths>
#include <QString>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace velto::engine {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

fs::path homeFolder() {
    if (auto h = env("HOME")) return fs::path(*h);
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString());
}

// "~" and "~/..." expand to home; "~user" is left as it stands.
fs::path expandTilde(const std::string& p) {
    if (p == "~") return homeFolder();
    if (p.rfind("~/", 0) == 0) return homeFolder() / p.substr(2);
    return fs::path(p);
}

}  // namespace

fs::path huggingFaceCacheDirectory() {
    if (auto hub = env("HF_HUB_CACHE")) return expandTilde(*hub);
    if (auto home = env("HF_HOME")) return expandTilde(*home) / "hub";
    const fs::path dotFolder = homeFolder() / ".cache/huggingface/hub";
    std::error_code ec;
    if (fs::symlink_status(dotFolder, ec).type() != fs::file_type::not_found && !ec) return dotFolder;
    const auto caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString();
    return fs::path(caches) / "huggingface/hub";
}

std::string repositoryFolderName(std::string_view repoId) {
    std::string name = "models--";
    for (char c : repoId) {
        if (c == '/') name += "--";
        else name += c;
    }
    return name;
}

bool snapshotHasModelFiles(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    bool config = false;
    bool weights = false;
    static constexpr std::string_view suffix = ".safetensors";
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (name == "config.json") config = true;
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            weights = true;
    }
    if (ec) return false;
    return config && weights;
}

bool isModelCached(std::string_view repoId) {
    const fs::path repo = huggingFaceCacheDirectory() / repositoryFolderName(repoId);
    std::ifstream ref(repo / "refs/main", std::ios::binary);
    if (ref) {
        std::string text((std::istreambuf_iterator<char>(ref)), std::istreambuf_iterator<char>());
        const auto first = text.find_first_not_of(" \t\r\n\v\f");
        if (first != std::string::npos) {
            const auto last = text.find_last_not_of(" \t\r\n\v\f");
            const std::string name = text.substr(first, last - first + 1);
            if (snapshotHasModelFiles(repo / "snapshots" / name)) return true;
        }
    }
    std::error_code ec;
    fs::directory_iterator it(repo / "snapshots", ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        if (snapshotHasModelFiles(it->path())) return true;
    }
    return false;
}

std::optional<std::int64_t> availableDiskSpace() {
    struct statvfs st {};
    if (::statvfs(homeFolder().c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::optional<std::int64_t> allocatedSize(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    std::int64_t total = 0;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) total += static_cast<std::int64_t>(st.st_blocks) * 512;
    }
    return total;
}

}  // namespace velto::engine
