// The speech engine over the real recogniser, with the recogniser's own tiny
// test model placed in the app's data folder.
#include "adapter_fakes.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velto::engine
