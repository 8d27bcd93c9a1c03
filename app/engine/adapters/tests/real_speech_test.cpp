// The speech engine over the real recogniser, with the recogniser's own tiny
// test model placed in the app's data folder.
#include "adapter_fakes.h"

#include "velto/hub/testing/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include <unistd.h>

namespace velto::engine {
namespace {

namespace fs = std::filesystem;
const fs::path kTinyModel = VELTO_SPEECH_TINY_MODEL;

TEST(RealSpeechEngine, LoadsFromItsOwnFolderAndTranscribes) {
    const fs::path dataFolder = fs::temp_directory_path() / ("velto-adapters-" + std::to_string(::getpid()));
    fs::remove_all(dataFolder);
    const auto service = makeParakeetService(dataFolder);
    const fs::path folder = service->defaultModelFolder();
    ASSERT_EQ(folder.parent_path().parent_path(), dataFolder);
    EXPECT_FALSE(service->modelFilesPresent(folder));
    fs::create_directories(folder);
    for (const char* file : {"config.json", "model.safetensors"}) fs::copy_file(kTinyModel / file, folder / file);
    EXPECT_TRUE(service->modelFilesPresent(folder));

    ParakeetSttEngine engine(service);
    std::vector<std::pair<std::string, std::int64_t>> steps;
    engine.load([&](const ModelLoadEvent& e) {
        if (e.kind == ModelLoadEvent::Kind::preparing) steps.emplace_back(*e.detail, *e.index);
    });
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, std::int64_t>>{{"Preprocessor", 1},
                                                                        {"Encoder", 2},
                                                                        {"Decoder", 3},
                                                                        {"JointDecision", 4},
                                                                        {"Warming the speech model", 5}}));
    ASSERT_TRUE(engine.isLoaded());

    const std::vector<float> waveform = testing::readFloats(kTinyModel / "waveform.f32");
    ASSERT_GE(waveform.size(), ParakeetSttEngine::minimumSamples);
    const std::string text = engine.transcribe(waveform);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(engine.transcribePartial(waveform), text);
    fs::remove_all(dataFolder);
}

TEST(RealSpeechEngine, ACancelledDownloadStopsPromptlyAsCancelled) {
    const fs::path dataFolder = fs::temp_directory_path() / ("velto-adapters-cancel-" + std::to_string(::getpid()));
    fs::remove_all(dataFolder);
    // The weights trickle in far slower than the test could wait for them.
    hub::testing::HubServer server;
    const std::string repo(platform::speech::repositoryId());
    fs::create_directories(dataFolder / "repo");
    fs::copy_file(kTinyModel / "config.json", dataFolder / "repo" / "config.json");
    server.add_repo(repo, dataFolder / "repo");
    server.add_generated_file(repo, "model.safetensors", 8 << 20, 7);
    server.set_throttle(128 << 10);
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
    ::setenv("HF_HUB_CACHE", (dataFolder / "hub").c_str(), 1);

    const auto service = makeParakeetService(dataFolder);
    ParakeetSttEngine engine(service);
    ModelLoadCancellation cancellation;
    auto load =
        std::async(std::launch::async, [&] { return testing::errorOf([&] { engine.load({}, cancellation); }); });
    // Cancel once the weights are on their way.
    const auto transferring = [&] {
        for (const auto& r : server.requests())
            if (r.target.find("/cdn/") == 0) return true;
        return false;
    };
    for (int i = 0; i < 500 && !transferring(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(transferring());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancellation.cancel();
    // The throttled download would need a minute; a few seconds leaves room for a busy CI machine.
    const bool stopped = load.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("HF_HUB_CACHE");
    ASSERT_TRUE(stopped) << "the download went on after the cancellation";

    const std::exception_ptr error = load.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(ModelLoadError::classify(error).kind, ModelLoadError::Kind::cancelled);
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(service->modelFilesPresent(service->defaultModelFolder()));
    fs::remove_all(dataFolder);
}

// A hub that gives the config no size and never ends its body: the download
// stops at the few MiB a config may have, with nothing left in the folder.
TEST(RealSpeechEngine, AnEndlessConfigStopsAtItsBound) {
    const fs::path dataFolder = fs::temp_directory_path() / ("velto-adapters-endless-" + std::to_string(::getpid()));
    fs::remove_all(dataFolder);
    hub::testing::HubServer server;
    const std::string repo(platform::speech::repositoryId());
    server.add_repo(repo, kTinyModel);
    const std::string config = "/" + repo + "/resolve/main/config.json";
    server.add_fault({.path_prefix = config, .method = "HEAD", .unsized = true});
    server.add_fault({.path_prefix = config, .method = "GET", .endless = true});
    ::setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
    ::setenv("HF_HUB_CACHE", (dataFolder / "hub").c_str(), 1);

    const auto service = makeParakeetService(dataFolder);
    ParakeetSttEngine engine(service);
    auto load = std::async(std::launch::async, [&] { return testing::errorOf([&] { engine.load({}); }); });
    const bool stopped = load.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ::unsetenv("HF_ENDPOINT");
    ::unsetenv("HF_HUB_CACHE");
    ASSERT_TRUE(stopped) << "the endless config is still downloading";
    EXPECT_TRUE(load.get());
    EXPECT_FALSE(engine.isLoaded());
    const fs::path folder = service->defaultModelFolder();
    EXPECT_FALSE(fs::exists(folder / "config.json"));
    EXPECT_FALSE(fs::exists(folder / "config.json.incomplete"));
    fs::remove_all(dataFolder);
}

}  // namespace
}  // namespace velto::engine
