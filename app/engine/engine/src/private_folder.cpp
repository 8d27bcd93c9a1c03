#include "velto/engine/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace velto::engine {

namespace {
platform::Error failed(int code, const std::string& what) {
    return platform::posix_error(code, what + ": " + std::system_category().message(code) + ".");
}
}  // namespace

std::optional<platform::Error> makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return platform::posix_error(EINVAL, "No folder was given.");
    // Missing folders, nearest to the root first; mkdir's own mode, so none is ever open to others.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return failed(errno, "Could not create the folder " + it->string());
    if (!std::filesystem::is_directory(folder, ec))
        return failed(ENOTDIR, "Could not create the folder " + folder.string());
    if (::chmod(folder.c_str(), 0700) != 0)
        return failed(errno, "Could not make the folder " + folder.string() + " private");
    return std::nullopt;
}

}  // namespace velto::engine
