#include "velto/engine/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace velto::engine {

bool makePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    // Missing folders, nearest to the root first; mkdir's own mode, so none is ever open to others.
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!std::filesystem::is_directory(folder, ec)) return false;
    return ::chmod(folder.c_str(), 0700) == 0;
}

}  // namespace velto::engine
