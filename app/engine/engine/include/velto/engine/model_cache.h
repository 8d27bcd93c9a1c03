// Read-only helpers over the shared Hugging Face hub cache. None of them
// creates, changes or deletes anything, and none of them throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::engine {

// The cache root, resolved from the environment on every call (never created).
std::filesystem::path huggingFaceCacheDirectory();

// "models--" + the repository id with every "/" replaced by "--".
std::string repositoryFolderName(std::string_view repoId);

// True when a snapshot of the repository holds "config.json" and a ".safetensors" file.
bool isModelCached(std::string_view repoId);

bool snapshotHasModelFiles(const std::filesystem::path& folder);

// Free bytes on the home folder's volume.
std::optional<std::int64_t> availableDiskSpace();

// Bytes allocated by the regular files below the folder; links are neither
// counted nor followed. Absent when the path is missing or not a folder.
std::optional<std::int64_t> allocatedSize(const std::filesystem::path& folder);

}  // namespace velto::engine
