// The app's data folder is private whoever creates it first: here the speech
// model's download, on a data home that holds nothing yet.
#include "adapter_fakes.h"

#include "velto/engine/private_folder.h"
#include "velto/hub/testing/server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velto::engine {
namespace {

namespace fs = std::filesystem;
const fs::path kTinyModelSource = VELTO_SPEECH_TINY_MODEL;

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(DataFolder, TheSpeechDownloadCreatesItPrivate) {
    const fs::path root = fs::temp_directory_path() / ("velto-data-home-" + std::to_string(::getpid()));
    fs::remove_all(root);
    hub::testing::HubServer server;
    const std::string repo(platform::speech::repositoryId());
    fs::create_directories(root / "repo");
    for (const char* file : {"config.json", "model.safetensors"})
        fs::copy_file(kTinyModelSource / file, root / "repo" / file);
    server.add_repo(repo, root / "repo");
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
    ::setenv("HF_HUB_CACHE", (root / "hub").c_str(), 1);
    const mode_t umaskBefore = ::umask(022);  // what most sessions run with

    // An empty data home, and one that does not exist yet.
    for (const fs::path& home : {root / "empty-home", root / "missing-home"}) {
        if (home.filename() == "empty-home") fs::create_directories(home);
        const fs::path dataFolder = home / "app.velto.Velto";
        const auto service = makeParakeetService(dataFolder);
        EXPECT_NO_THROW(service->downloadModels(ModelLoadCancellation{})) << home;
        EXPECT_TRUE(service->modelFilesPresent(service->defaultModelFolder())) << home;
        EXPECT_EQ(modeOf(dataFolder), 0700u) << dataFolder;
    }
    EXPECT_EQ(modeOf(root / "missing-home"), 0700u) << "a data home made on the way is private too";
    EXPECT_EQ(modeOf(root / "empty-home"), 0755u) << "an existing data home keeps its mode";

    ::umask(umaskBefore);
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("HF_HUB_CACHE");
    fs::remove_all(root);
}

TEST(DataFolder, AnExistingFolderIsMadePrivateAndAFailureNamesTheCallThatFailed) {
    const fs::path root = fs::temp_directory_path() / ("velto-private-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "open");
    fs::permissions(root / "open", fs::perms::all);
    EXPECT_FALSE(makePrivateFolder(root / "open").has_value());
    EXPECT_EQ(modeOf(root / "open"), 0700u);
    std::ofstream(root / "file") << "x";
    const std::string file = (root / "file").string();
    struct Case {
        fs::path folder;
        int code;
        std::string text;
    } cases[] = {
        {root / "file", ENOTDIR, "Could not create the folder " + file + ": Not a directory."},
        {root / "file" / "below", ENOTDIR, "Could not create the folder " + file + "/below: Not a directory."},
        // A folder that exists but whose mode cannot change, even for root.
        {"/proc/self", EPERM, "Could not make the folder /proc/self private: Operation not permitted."},
        {{}, EINVAL, "No folder was given."},
    };
    for (const Case& c : cases) {
        const auto error = makePrivateFolder(c.folder);
        ASSERT_TRUE(error.has_value()) << c.folder;
        EXPECT_EQ(error->domain, platform::domain::posix) << c.folder;
        EXPECT_EQ(error->code, c.code) << c.folder;
        EXPECT_EQ(error->description, c.text);
    }
    // The speech download reports that text as the model's failure.
    try {
        makeParakeetService("/proc/self")->downloadModels(ModelLoadCancellation{});
        ADD_FAILURE() << "the download went ahead";
    } catch (const platform::PlatformException& e) {
        EXPECT_EQ(e.error().description, "Could not make the folder /proc/self private: Operation not permitted.");
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace velto::engine
