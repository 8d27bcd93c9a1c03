// Folders only the user may enter: the app's data folder holds the history,
// the dictionary's traces and the models, so whoever creates it first (the
// history's save, the speech model's download) creates it 0700.
#pragma once

#include "velto/platform/error.h"

#include <filesystem>
#include <optional>

namespace velto::engine {

// Creates `folder` and every missing folder above it with mode 0700 (an
// existing parent keeps its mode) and sets `folder` itself to 0700. Nothing
// when that worked; otherwise the POSIX error of the call that failed, its
// text naming the folder and the system's reason ("Could not make the folder
// /data private: Read-only file system.").
std::optional<platform::Error> makePrivateFolder(const std::filesystem::path& folder);

}  // namespace velto::engine
