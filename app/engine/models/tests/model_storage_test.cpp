#include "qt_env.h"

#include "velto/core_binding.h"
#include "velto/models/model_storage.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velto::test {
namespace {

using engine::DownloadedModel;
using engine::ModelStorage;
namespace fs = std::filesystem;

class ModelStorageTest : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }

    fs::path cleanupFolder(const std::string& id) const {
        std::string name = id;
        for (auto at = name.find('/'); at != std::string::npos; at = name.find('/', at + 2)) name.replace(at, 1, "--");
        return hub.path() / ("models--" + name);
    }
    std::vector<DownloadedModel> scan() const { return ModelStorage::scan(speech.path() / "v3"); }

    // Refreshes and waits for the published list; counts the scans.
    void refreshAndWait(ModelStorage& storage) {
        storage.refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    }
    ModelStorage counting() {
        return ModelStorage(speech.path() / "v3", [this] {
            ++scans;
            return scan();
        });
    }

    TempDir hub, speech;
    ScopedEnv cache{"HF_HUB_CACHE", hub.path().string()};
    std::atomic<int> scans{0};
};

TEST_F(ModelStorageTest, ScanListsWhatIsOnDiskInCatalogueOrder) {
    EXPECT_TRUE(scan().empty());
    // Folders without a file (the speech folder the app makes at launch) are
    // no download.
    fs::create_directories(speech.path() / "v3" / "empty");
    const auto options = velto_core::tierOptions();
    const auto& top = options.back().recommendation.llm;
    fs::create_directories(cleanupFolder(top.id) / "blobs");
    EXPECT_TRUE(scan().empty());

    writeFile(speech.path() / "v3" / "encoder.safetensors", std::string(10'000, 'x'));
    const auto stt = velto_core::recommendModels(velto_core::HardwareTier::ram8).stt;
    auto found = scan();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, stt.id);
    EXPECT_EQ(found[0].displayName, stt.displayName);
    EXPECT_EQ(found[0].kind, DownloadedModel::Kind::speech);
    EXPECT_EQ(found[0].url, speech.path() / "v3");
    EXPECT_GT(found[0].sizeBytes, 0);

    // A cancelled download: the revision noted, a partial file and its lock,
    // nothing whole. Not listed, for either model.
    writeFile(cleanupFolder(top.id) / "refs" / "main", "");
    writeFile(cleanupFolder(top.id) / "blobs" / "e1.incomplete", std::string(5'000, 'x'));
    writeFile(cleanupFolder(top.id) / ".locks" / "models--x" / "e1.lock", "");
    writeFile(speech.path() / "v3-partial" / "encoder.safetensors.incomplete", std::string(5'000, 'x'));
    EXPECT_EQ(ModelStorage::scan(speech.path() / "v3-partial").size(), 0u);
    ASSERT_EQ(scan().size(), 1u);

    // A folder of the highest tier's model with an empty whole file is listed with size 0.
    fs::remove(cleanupFolder(top.id) / "blobs" / "e1.incomplete");
    writeFile(cleanupFolder(top.id) / "blobs" / "e0", "");
    found = scan();
    ASSERT_GE(found.size(), 2u);
    const auto& entry = found.back();
    EXPECT_EQ(entry.id, top.id);
    EXPECT_EQ(entry.displayName, top.displayName);
    EXPECT_EQ(entry.kind, DownloadedModel::Kind::cleanup);
    EXPECT_EQ(entry.url.parent_path(), hub.path());
    EXPECT_EQ(entry.url.filename().string().rfind("models--", 0), 0u);
    EXPECT_EQ(entry.url.string().find('/', hub.path().string().size() + 1), std::string::npos);
    EXPECT_EQ(entry.sizeBytes, 0);
    // One entry per tier naming that model.
    std::size_t naming = 0;
    for (const auto& o : options) naming += o.recommendation.llm.id == top.id;
    EXPECT_EQ(found.size(), 1 + naming);
}

TEST_F(ModelStorageTest, RefreshWhileScanningStartsNoSecondScan) {
    auto storage = counting();
    EXPECT_TRUE(storage.models().empty());
    EXPECT_FALSE(storage.isScanning());
    writeFile(speech.path() / "v3" / "weights", "abc");
    storage.refresh();
    EXPECT_TRUE(storage.isScanning());
    refreshAndWait(storage);  // ignored: the first scan still runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(storage.models().size(), 1u);
}

TEST_F(ModelStorageTest, DeleteRemovesTheFolderAndRefreshes) {
    auto storage = counting();
    const std::string id = velto_core::tierOptions().front().recommendation.llm.id;
    const auto folder = cleanupFolder(id);
    writeFile(folder / "blobs" / "abc", "weights");
    // A link inside the folder is removed, not followed.
    const auto outside = speech.path() / "keep";
    writeFile(outside / "file", "kept");
    fs::create_directory_symlink(outside, folder / "link");
    refreshAndWait(storage);
    ASSERT_FALSE(storage.models().empty());
    const auto model = storage.models().front();

    storage.remove(model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(outside / "file"));
    for (const auto& m : storage.models()) EXPECT_NE(m.url, folder);
    EXPECT_EQ(scans, 2);

    storage.remove(model);  // already gone: still refreshes
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 3 && !storage.isScanning(); }, 5000));
}

TEST_F(ModelStorageTest, ScanOvertakenByADeleteDoesNotBringTheModelBack) {
    const std::string id = velto_core::tierOptions().front().recommendation.llm.id;
    writeFile(cleanupFolder(id) / "blobs" / "abc", "weights");
    const auto listed = scan();
    ASSERT_EQ(listed.size(), 1u);
    // The first scan has measured the folder but ends only after the delete's.
    std::atomic<bool> measured{false}, release{false};
    ModelStorage storage(speech.path() / "v3", [&, call = std::make_shared<std::atomic<int>>(0)] {
        const bool first = (*call)++ == 0;
        auto found = scan();
        if (first) measured = true;
        while (first && !release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return found;
    });
    storage.refresh();
    while (!measured) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    storage.remove(listed.front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    EXPECT_TRUE(storage.models().empty());
    release = true;
    // The overtaken scan has ended and its posted end has been handled.
    QThreadPool::globalInstance()->waitForDone(5000);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(storage.models().empty());
    EXPECT_FALSE(storage.isScanning());
}

}  // namespace
}  // namespace velto::test
