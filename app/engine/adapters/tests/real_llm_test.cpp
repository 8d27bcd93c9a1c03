// The clean-up engine over the real runtime and tokenizer library, with a
// generated model folder standing in for the hub's snapshot.
#include "adapter_fakes.h"

#include "velto/llm/testing/tiny_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace velto::engine {
namespace {

namespace fs = std::filesystem;

TEST(RealLlmEngine, LoadsThroughTheRuntimeAndACancelledLoadFailsAsCancelled) {
    const fs::path folder = fs::temp_directory_path() / ("velto-adapters-llm-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    llm::testing::TinyModelSpec spec;
    spec.vocab = 151936;
    spec.eos_token_ids = {151645, 151643};
    llm::testing::write_model(folder, spec);
    for (const char* f : {"tokenizer.json", "tokenizer_config.json"})
        fs::copy_file(testing::kQwenTokenizer / f, folder / f);
    auto hubClient = std::make_shared<testing::FakeHubClient>();
    hubClient->folder = folder;

    MlxLlmEngine cancelled("mlx-community/Qwen3-0.6B-4bit", sharedLlmRuntime(), [&] { return hubClient; });
    ModelLoadCancellation cancellation;
    cancellation.cancel();
    const std::exception_ptr error = testing::errorOf([&] { cancelled.load({}, cancellation); });
    ASSERT_TRUE(error);
    EXPECT_EQ(ModelLoadError::classify(error), ModelLoadError::cancelled());
    EXPECT_FALSE(cancelled.isLoaded());

    MlxLlmEngine engine("mlx-community/Qwen3-0.6B-4bit", sharedLlmRuntime(), [&] { return hubClient; });
    engine.load();
    EXPECT_TRUE(engine.isLoaded());
    ASSERT_FALSE(hubClient->requests.empty());
    EXPECT_EQ(hubClient->requests.back().first, (hub::RepoId{"mlx-community", "Qwen3-0.6B-4bit"}));
    EXPECT_EQ(hubClient->requests.back().second.revision, "main");
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velto::engine
