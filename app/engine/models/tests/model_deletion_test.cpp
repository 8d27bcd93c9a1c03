// Deleting a model's folder from the storage list while its engine is loaded:
// the engine keeps working, and nothing outside the folder is touched.
#include "adapter_fakes.h"
#include "qt_env.h"

#include "velto/models/model_manager.h"
#include "velto/models/model_storage.h"
#include "velto/llm/testing/tiny_model.h"

#include <QTest>

#include <gtest/gtest.h>

namespace velto::test {
namespace {

using namespace velto::engine;
namespace fs = std::filesystem;

TEST(ModelDeletion, LoadedSpeechEngineOutlivesItsFolderAndTheHistoryStays) {
    ensureApp();
    TempDir data, hub;
    ScopedEnv cache("HF_HUB_CACHE", hub.path().string());
    auto engines = std::make_shared<DefaultModelEngines>(makeParakeetService(data.path()));
    const fs::path folder = engines->speechFolder();
    fs::create_directories(folder);
    const fs::path tiny = VELTO_SPEECH_TINY_MODEL;
    for (const char* file : {"config.json", "model.safetensors"}) fs::copy_file(tiny / file, folder / file);
    writeFile(data.path() / "history.v1.json", "[]");

    ModelManager manager("mlx-community/Qwen3-0.6B-4bit", engines);
    manager.loadStt();
    EXPECT_EQ(manager.sttProgress().phase.kind, ModelPhase::Kind::preparing);  // files present
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.sttProgress().phase.kind == ModelPhase::Kind::ready; }, 30000));
    const auto waveform = testing::readFloats(tiny / "waveform.f32");
    const std::string before = engines->stt()->transcribe(waveform);

    ModelStorage storage(folder);
    storage.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    ASSERT_EQ(storage.models().size(), 1u);
    storage.remove(storage.models().front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storage.isScanning(); }, 5000));
    EXPECT_TRUE(storage.models().empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(data.path() / "history.v1.json"));
    EXPECT_EQ(engines->stt()->transcribe(waveform), before);
}

TEST(ModelDeletion, LoadedCleanupEngineOutlivesItsFolder) {
    TempDir root;
    const fs::path model = root.path() / "model";
    llm::testing::TinyModelSpec spec;
    spec.vocab = 151936;
    spec.eos_token_ids = {151645, 151643};
    llm::testing::write_model(model, spec);
    for (const char* f : {"tokenizer.json", "tokenizer_config.json"})
        fs::copy_file(testing::kQwenTokenizer / f, model / f);
    auto hubClient = std::make_shared<testing::FakeHubClient>();
    hubClient->folder = model;
    MlxLlmEngine engine("mlx-community/Qwen3-0.6B-4bit", sharedLlmRuntime(), [&] { return hubClient; });
    engine.load();
    fs::remove_all(model);
    ASSERT_FALSE(fs::exists(model));
    // Sampled text from random weights: only that it answers is checked.
    EXPECT_NO_THROW(engine.refine("Tidy the text.", "hello there"));
}

}  // namespace
}  // namespace velto::test
