#include "velto/engine/model_cache.h"

#include "qt_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace velto::engine {
namespace {

using test::ScopedEnv;
using test::writeFile;

// A fake home and caches folder, with both hub variables cleared.
class CacheRoot : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::path caches = tmp.path() / "xdg-cache";
    ScopedEnv homeEnv{"HOME", home.string()};
    ScopedEnv xdgEnv{"XDG_CACHE_HOME", caches.string()};
    ScopedEnv hubEnv{"HF_HUB_CACHE", std::nullopt};
    ScopedEnv hfHomeEnv{"HF_HOME", std::nullopt};

    void SetUp() override { fs::create_directories(home); }
};

TEST_F(CacheRoot, ResolvesFromEnvironmentInOrder) {
    // Nothing set and no dot-folder: the caches folder.
    EXPECT_EQ(huggingFaceCacheDirectory(), caches / "huggingface/hub");
    EXPECT_FALSE(fs::exists(caches / "huggingface/hub")) << "the root must never be created";

    // Anything at the dot-folder path, even a plain file, makes it the root.
    writeFile(home / ".cache/huggingface/hub", "x");
    EXPECT_EQ(huggingFaceCacheDirectory(), home / ".cache/huggingface/hub");

    {
        ScopedEnv hfHome("HF_HOME", "~/hf");
        EXPECT_EQ(huggingFaceCacheDirectory(), home / "hf" / "hub");
        ScopedEnv emptyHub("HF_HUB_CACHE", "");
        EXPECT_EQ(huggingFaceCacheDirectory(), home / "hf" / "hub") << "an empty variable counts as absent";
        ScopedEnv hub("HF_HUB_CACHE", "~/models");
        EXPECT_EQ(huggingFaceCacheDirectory(), home / "models") << "HF_HUB_CACHE wins over HF_HOME";
    }
    {
        ScopedEnv hub("HF_HUB_CACHE", "~");
        EXPECT_EQ(huggingFaceCacheDirectory(), home);
        ScopedEnv hub2("HF_HUB_CACHE", "~other/x");
        EXPECT_EQ(huggingFaceCacheDirectory(), fs::path("~other/x")) << "~user is left as it stands";
        ScopedEnv hub3("HF_HUB_CACHE", "relative/hub");
        EXPECT_EQ(huggingFaceCacheDirectory(), fs::path("relative/hub"));
        ScopedEnv emptyHome("HF_HOME", "");
        ScopedEnv emptyHub("HF_HUB_CACHE", "");
        EXPECT_EQ(huggingFaceCacheDirectory(), home / ".cache/huggingface/hub");
    }
}

TEST(RepositoryFolder, ReplacesEverySlash) {
    EXPECT_EQ(repositoryFolderName("mlx-community/Qwen3-4B-4bit"), "models--mlx-community--Qwen3-4B-4bit");
    EXPECT_EQ(repositoryFolderName("a/b/c"), "models--a--b--c");
}

class Cached : public CacheRoot {
protected:
    fs::path root = tmp.path() / "hub";
    ScopedEnv hub{"HF_HUB_CACHE", root.string()};
    fs::path repo = root / "models--org--model";

    void snapshot(const std::string& name, std::initializer_list<const char*> files) {
        fs::create_directories(repo / "snapshots" / name);
        for (const char* f : files) writeFile(repo / "snapshots" / name / f, "{}");
    }
};

TEST_F(Cached, RefsMainWithTrailingNewlineResolves) {
    snapshot("abc123", {"config.json", "model.safetensors"});
    writeFile(repo / "refs/main", "abc123\n");
    EXPECT_TRUE(isModelCached("org/model"));
    EXPECT_FALSE(isModelCached("org/other"));
}

TEST_F(Cached, FallsBackToAnotherCompleteSnapshot) {
    writeFile(repo / "refs/main", "  missing \r\n");
    snapshot("incomplete", {"config.json"});
    EXPECT_FALSE(isModelCached("org/model"));
    snapshot("complete", {"config.json", "model-00001-of-00002.safetensors"});
    EXPECT_TRUE(isModelCached("org/model"));
}

TEST_F(Cached, IncompleteRepositoriesAreNotCached) {
    fs::create_directories(repo);
    EXPECT_FALSE(isModelCached("org/model")) << "no refs and no snapshots";
    writeFile(repo / "refs/main", "s");
    snapshot("s", {"config.json", "model.safetensors.index.json"});
    EXPECT_FALSE(isModelCached("org/model"));
    snapshot("t", {"Config.json", "model.safetensors"});
    EXPECT_FALSE(isModelCached("org/model"));
    snapshot("u", {"config.json", ".hidden.safetensors"});
    EXPECT_TRUE(isModelCached("org/model")) << "hidden entries count";
}

TEST(SnapshotFiles, MissingOrPlainFileIsFalse) {
    test::TempDir tmp;
    EXPECT_FALSE(snapshotHasModelFiles(tmp.path() / "missing"));
    writeFile(tmp.path() / "file", "x");
    EXPECT_FALSE(snapshotHasModelFiles(tmp.path() / "file"));
    // Names count, not contents or kinds: a folder named config.json counts.
    fs::create_directories(tmp.path() / "snap/config.json");
    writeFile(tmp.path() / "snap/sub/model.safetensors", "x");
    EXPECT_FALSE(snapshotHasModelFiles(tmp.path() / "snap")) << "subfolders are not descended";
}

TEST(AllocatedSize, CountsBlobsOnceAndLinksNever) {
    test::TempDir tmp;
    const fs::path repo = tmp.path() / "repo";
    EXPECT_EQ(allocatedSize(repo), std::nullopt);
    fs::create_directories(repo);
    EXPECT_EQ(allocatedSize(repo), 0);
    writeFile(tmp.path() / "plain", "x");
    EXPECT_EQ(allocatedSize(tmp.path() / "plain"), std::nullopt);

    // A 1 MiB blob, linked from a snapshot and from outside the tree.
    const std::string payload(1 << 20, 'v');
    writeFile(repo / "blobs/.hidden-blob", payload);
    fs::create_directories(repo / "snapshots/s");
    fs::create_symlink("../../blobs/.hidden-blob", repo / "snapshots/s/model.safetensors");
    const fs::path big = tmp.path() / "big";
    writeFile(big, std::string(4 << 20, 'b'));
    fs::create_symlink(big, repo / "link-to-big");
    fs::create_directory_symlink(tmp.path(), repo / "loop");

    const auto size = allocatedSize(repo);
    ASSERT_TRUE(size);
    EXPECT_GE(*size, 1 << 20);
    EXPECT_LT(*size, 2 << 20) << "the blob is counted once and the links not at all";
    EXPECT_EQ(*size % 512, 0);
}

TEST(DiskSpace, ReportsHomeVolume) {
    const auto free = availableDiskSpace();
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
}

}  // namespace
}  // namespace velto::engine
