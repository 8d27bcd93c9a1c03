// Folders only the user may enter: the app's data folder holds the history,
// the dictionary's traces and the models, so whoever creates it first (the
// history's save, the speech model's download) creates it 0700.
#pragma once

#include <filesystem>

namespace velto::engine {

// Creates `folder` and every missing folder above it with mode 0700 (an
// existing parent keeps its mode) and sets `folder` itself to 0700. False when
// it cannot be created or is no folder.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace velto::engine
