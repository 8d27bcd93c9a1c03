#include "adapter_fakes.h"

#include <gtest/gtest.h>

#include <future>

namespace velto::engine {
namespace {

namespace pe = velto::platform;
using testing::FakeHubClient;
using testing::FakeRuntime;
using tokenizer::Value;
using Kind = ModelLoadEvent::Kind;

TEST(ThinkStripping, KeepsWhatIsOutsideTheThinkBlock) {
    const std::pair<const char*, const char*> cases[] = {
        {"<think>\nplan it\n</think>\n\n  Hello there.\n", "Hello there."},
        {"Intro <think>musing</think> rest", "Intro  rest"},
        {"  Before it <think> never closed", "Before it"},
        {"<think>never closed", ""},
        {"  no block, a stray </think> stays \n", "no block, a stray </think> stays"},
        // A stray closing tag before the block must not bring the block back.
        {"a </think> b <think>hidden</think> c", "a </think> b  c"},
        {"<think>one</think>x</think>y", "x</think>y"},
        {"", ""},
    };
    for (const auto& [response, cleaned] : cases) EXPECT_EQ(MlxLlmEngine::stripThinking(response), cleaned) << response;
}

TEST(LoadProgressTranslation, BytesUntilATotalOfTwoOrMoreIsComplete) {
    struct Case {
        std::int64_t total, completed;
        Kind kind;
    };
    const Case cases[] = {
        {0, 0, Kind::bytes},       {1, 1, Kind::bytes},     {1, 0, Kind::bytes},       {10, 9, Kind::bytes},
        {10, 10, Kind::preparing}, {2, 2, Kind::preparing}, {10, 11, Kind::preparing},
    };
    for (const auto& c : cases) {
        const ModelLoadEvent e = MlxLlmEngine::loadEvent({c.total, c.completed});
        SCOPED_TRACE(std::to_string(c.completed) + " of " + std::to_string(c.total));
        EXPECT_EQ(e.kind, c.kind);
        if (c.kind == Kind::bytes) {
            EXPECT_EQ(e.completed, c.completed);
            EXPECT_EQ(e.total, c.total);
        } else {
            EXPECT_EQ(e.detail, std::nullopt);
            EXPECT_EQ(e.index, std::nullopt);
            EXPECT_EQ(e.count, std::nullopt);
        }
    }
}

class LlmEngineTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::shared_ptr<FakeHubClient> hub = std::make_shared<FakeHubClient>();
    MlxLlmEngine engine{"mlx-community/Qwen3-0.6B-4bit", runtime, [this] { return hub; }};
};

TEST_F(LlmEngineTest, LoadDownloadsThroughTheHubAndReportsItsProgress) {
    hub->reports = {{0, 0}, {300, 100}, {300, 300}};
    std::vector<ModelLoadEvent> events;
    engine.load([&](const ModelLoadEvent& e) { events.push_back(e); });

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::resolving);
    EXPECT_EQ(events[1].kind, Kind::bytes);
    EXPECT_EQ(events[2].kind, Kind::bytes);
    EXPECT_EQ(events[2].completed, 100);
    EXPECT_EQ(events[2].total, 300);
    EXPECT_EQ(events[3].kind, Kind::preparing);
    EXPECT_TRUE(engine.isLoaded());

    ASSERT_EQ(runtime->configurations.size(), 1u);
    EXPECT_EQ(runtime->configurations[0].id, "mlx-community/Qwen3-0.6B-4bit");
    EXPECT_EQ(runtime->configurations[0].revision, "main");
    EXPECT_EQ(runtime->useLatest, std::vector<bool>{false});
    ASSERT_EQ(hub->requests.size(), 1u);
    const auto& [repo, request] = hub->requests[0];
    EXPECT_EQ(repo, (hub::RepoId{"mlx-community", "Qwen3-0.6B-4bit"}));
    EXPECT_EQ(request.kind, hub::RepoKind::Model);
    EXPECT_EQ(request.revision, "main");
    EXPECT_EQ(request.patterns, runtime->patterns);
    EXPECT_FALSE(request.local_files_only);
    EXPECT_EQ(request.max_concurrent_files, 8);
}

TEST_F(LlmEngineTest, RefineOpensAFreshSessionWithThinkingOffAndCleansTheAnswer) {
    EXPECT_EQ(testing::caught<velto_core::EngineError>([&] { engine.refine("sys", "hi"); }),
              velto_core::EngineError::Cleanup("Cleanup model is still loading."));
    EXPECT_EQ(runtime->sessions(), 0u);

    engine.load();
    runtime->answer = [](const FakeRuntime::Opened& o) { return "<think>hmm</think>\n Clean: " + o.user + "\n"; };
    EXPECT_EQ(engine.refine("Tidy this.", "um hello"), "Clean: um hello");
    EXPECT_EQ(engine.refine("Tidy that.", "second"), "Clean: second");

    ASSERT_EQ(runtime->opened.size(), 2u);
    const auto& first = runtime->opened[0];
    EXPECT_EQ(first.instructions, "Tidy this.");
    EXPECT_EQ(first.user, "um hello");
    EXPECT_EQ(first.parameters.max_tokens, std::optional<std::size_t>(800));
    EXPECT_FLOAT_EQ(first.parameters.temperature, 0.3f);
    EXPECT_EQ(first.context, (Value::Object{{"enable_thinking", Value(false)}}));
    EXPECT_EQ(runtime->opened[1].instructions, "Tidy that.");
}

TEST_F(LlmEngineTest, RuntimeFailuresPassUnchanged) {
    runtime->failLoad = [] { pe::raise(pe::make_error(pe::domain::runtime, 7, "bad weights")); };
    try {
        engine.load();
        FAIL() << "expected the runtime's error";
    } catch (const pe::PlatformException& e) {
        EXPECT_TRUE(e.error().is(pe::domain::runtime, 7));
    }
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_THROW(engine.refine("s", "u"), velto_core::EngineError);

    runtime->failLoad = nullptr;
    engine.load();
    runtime->answer = [](const FakeRuntime::Opened&) -> std::string { throw std::length_error("context full"); };
    EXPECT_THROW(engine.refine("s", "u"), std::length_error);
}

TEST_F(LlmEngineTest, ACancelledLoadFailsAsCancelled) {
    ModelLoadCancellation cancellation;
    cancellation.cancel();
    const std::exception_ptr error = testing::errorOf([&] { engine.load({}, cancellation); });
    ASSERT_TRUE(error);
    EXPECT_EQ(ModelLoadError::classify(error), ModelLoadError::cancelled());
    EXPECT_TRUE(runtime->sawCancelled);
    ASSERT_EQ(hub->requests.size(), 1u);
    EXPECT_TRUE(hub->requests[0].second.cancellation.cancelled());
    EXPECT_FALSE(engine.isLoaded());
}

TEST(HubBridgeTest, RejectsAnIdentifierWithoutOwnerBeforeAnyRequest) {
    auto hub = std::make_shared<FakeHubClient>();
    HubBridge bridge(hub);
    for (const std::string id : {"noowner", "/name", "owner/", "a/b/c"}) {
        try {
            bridge.download(id, std::nullopt, {}, false, {});
            FAIL() << id;
        } catch (const pe::PlatformException& e) {
            EXPECT_EQ(e.error().domain, llm::invalid_repository_id_error(id).domain);
            EXPECT_EQ(e.error().code, llm::invalid_repository_id_error(id).code);
            EXPECT_EQ(e.error().description,
                      "Invalid Hugging Face repository ID: '" + id + "'. Expected format 'namespace/name'.");
        }
    }
    EXPECT_TRUE(hub->requests.empty());
}

TEST(HubBridgeTest, DefaultsToMainAndPassesProgressThrough) {
    auto hub = std::make_shared<FakeHubClient>();
    hub->reports = {{5000, 1234}};
    HubBridge bridge(hub);
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    const auto folder = bridge.download("owner/model", std::nullopt, {"*.json"}, true,
                                        [&](const llm::Progress& p) { seen.emplace_back(p.total, p.completed); });
    EXPECT_EQ(folder, hub->folder);
    EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5000, 1234}}));
    bridge.download("owner/model", "refs/pr/1", {}, false, {});
    ASSERT_EQ(hub->requests.size(), 2u);
    EXPECT_EQ(hub->requests[0].second.revision, "main");
    EXPECT_EQ(hub->requests[0].second.patterns, std::vector<std::string>{"*.json"});
    EXPECT_EQ(hub->requests[1].second.revision, "refs/pr/1");
}

// A byte-level BPE file: the 256 byte symbols, one merge and an end token.
std::string tinyTokenizerJson() {
    std::string vocab;
    int unprintable = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        const char32_t c = printable ? char32_t(b) : char32_t(0x100 + unprintable++);
        std::string s;
        if (c == '"' || c == '\\') s = {'\\', char(c)};
        else if (c < 0x80) s = std::string(1, char(c));
        else s = {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        vocab += "\"" + s + "\":" + std::to_string(b) + ",";
    }
    return R"({"version":"1.0","truncation":null,"padding":null,
        "added_tokens":[{"id":257,"content":"<eos>","special":true,"normalized":false}],
        "normalizer":null,
        "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":false,"use_regex":true},
        "post_processor":null,"decoder":{"type":"ByteLevel"},
        "model":{"type":"BPE","vocab":{)" +
           vocab + R"("he":256},"merges":["h e"]}})";
}

TEST(TokenizerBridgeTest, ForwardsToTheLibrary) {
    const auto upstream = tokenizer::Tokenizer::from_json(tinyTokenizerJson(), R"({"eos_token":"<eos>"})");
    const TokenizerBridge bridge(upstream);
    const auto ids = bridge.encode("hello", false);
    EXPECT_EQ(ids, upstream.encode("hello", false));
    EXPECT_EQ(ids.front(), 256);
    EXPECT_EQ(bridge.decode(ids, false), "hello");
    EXPECT_EQ(bridge.convert_token_to_id("he"), std::optional<llm::TokenId>(256));
    EXPECT_EQ(bridge.convert_id_to_token(256), std::optional<std::string>("he"));
    EXPECT_EQ(bridge.eos_token(), std::optional<std::string>("<eos>"));
    EXPECT_EQ(bridge.bos_token(), upstream.bos_token());
    EXPECT_EQ(bridge.unknown_token(), upstream.unk_token());
}

TEST(TokenizerBridgeTest, OnlyTheMissingTemplateErrorBecomesTheRuntimes) {
    const std::vector<Value> messages{Value::object({{"role", "user"}, {"content", "hi"}})};
    const TokenizerBridge none(tokenizer::Tokenizer::from_json(tinyTokenizerJson(), "{}"));
    try {
        none.apply_chat_template(messages, std::nullopt, {});
        FAIL() << "expected the missing-template error";
    } catch (const pe::PlatformException& e) {
        EXPECT_FALSE(dynamic_cast<const tokenizer::MissingChatTemplateError*>(&e));
        const pe::Error expected = llm::missing_chat_template_error();
        EXPECT_TRUE(e.error().is(expected.domain, expected.code));
    }

    const TokenizerBridge broken(tokenizer::Tokenizer::from_json(tinyTokenizerJson(), "{}", "{% if %}"));
    try {
        broken.apply_chat_template(messages, std::nullopt, {});
        FAIL() << "expected the template's own error";
    } catch (const pe::PlatformException& e) {
        EXPECT_TRUE(e.error().is(tokenizer::error_domain, std::int64_t(tokenizer::ErrorCode::TemplateSyntax)));
    }

    const TokenizerBridge plain(
        tokenizer::Tokenizer::from_json(tinyTokenizerJson(), "{}", "{{ messages[0].content }}!"));
    EXPECT_EQ(plain.decode(plain.apply_chat_template(messages, std::nullopt, {}), false), "hi!");
}

// The thinking switch reaches the model's own chat template.
TEST(TransformersLoaderTest, LoadsTheFolderAndRendersWithThinkingOff) {
    TransformersLoader loader;
    const auto tokenizer = loader.load(testing::kQwenTokenizer);
    ASSERT_TRUE(dynamic_cast<const TokenizerBridge*>(tokenizer.get()));
    const std::vector<Value> messages{Value::object({{"role", "system"}, {"content", "S"}}),
                                      Value::object({{"role", "user"}, {"content", "U"}})};
    const auto ids = tokenizer->apply_chat_template(messages, std::nullopt, {{"enable_thinking", false}});
    EXPECT_EQ(tokenizer->decode(ids, false),
              "<|im_start|>system\nS<|im_end|>\n<|im_start|>user\nU<|im_end|>\n<|im_start|>assistant\n"
              "<think>\n\n</think>\n\n");
    EXPECT_THROW(loader.load(testing::kQwenTokenizer / "absent"), pe::PlatformException);
}

TEST(HotSwapLlmEngineTest, ForwardsToTheInstalledEngineAndSwapsBetweenRefines) {
    HotSwapLlmEngine hotSwap;
    EXPECT_EQ(testing::caught<velto_core::EngineError>([&] { hotSwap.refine("s", "u"); }),
              velto_core::EngineError::Cleanup("Cleanup model is still loading."));

    auto oldRuntime = std::make_shared<FakeRuntime>();
    auto newRuntime = std::make_shared<FakeRuntime>();
    std::promise<void> started, release;
    auto releaseFuture = release.get_future().share();
    oldRuntime->answer = [&](const FakeRuntime::Opened& o) {
        started.set_value();
        releaseFuture.wait();
        return "old: " + o.user;
    };
    newRuntime->answer = [](const FakeRuntime::Opened& o) { return "new: " + o.user; };
    std::weak_ptr<MlxLlmEngine> oldEngine;
    {
        auto engine = testing::fakeLlmEngine(oldRuntime);
        oldEngine = engine;
        hotSwap.setInner(engine);
    }

    auto running = std::async(std::launch::async, [&] { return hotSwap.refine("s", "first"); });
    started.get_future().wait();
    hotSwap.setInner(testing::fakeLlmEngine(newRuntime));
    EXPECT_FALSE(oldEngine.expired());  // the running refine still holds it
    EXPECT_EQ(hotSwap.refine("s", "second"), "new: second");
    release.set_value();
    EXPECT_EQ(running.get(), "old: first");
    EXPECT_TRUE(oldEngine.expired());
    EXPECT_EQ(oldRuntime->sessions(), 1u);

    newRuntime->answer = [](const FakeRuntime::Opened&) -> std::string {
        pe::raise(pe::make_error(pe::domain::runtime, 3, "oops"));
    };
    EXPECT_THROW(hotSwap.refine("s", "third"), pe::PlatformException);
}

TEST_F(LlmEngineTest, WarmsTheInstructionsOnceLoadedAndAgainWhenTheyChange) {
    engine.warm("Tidy this.");
    EXPECT_TRUE(runtime->warmUps(0).empty());  // not loaded yet
    engine.load();
    EXPECT_EQ(runtime->warmUps(1), std::vector<std::string>{"Tidy this."});
    engine.warm("Tidy this.");  // the same: nothing to do
    engine.warm("Tidy that.");
    EXPECT_EQ(runtime->warmUps(2), (std::vector<std::string>{"Tidy this.", "Tidy that."}));
    EXPECT_EQ(engine.refine("Tidy that.", "hi"), "answer to hi");
    EXPECT_EQ(runtime->warmUps(2).size(), 2u);
}

TEST(HotSwapLlmEngineTest, WarmsEachInstalledEngine) {
    HotSwapLlmEngine hotSwap;
    hotSwap.warm("Tidy this.");  // before any engine: kept for the first
    auto first = std::make_shared<FakeRuntime>(), second = std::make_shared<FakeRuntime>();
    hotSwap.setInner(testing::fakeLlmEngine(first));
    EXPECT_EQ(first->warmUps(1), std::vector<std::string>{"Tidy this."});
    hotSwap.warm("Tidy that.");
    EXPECT_EQ(first->warmUps(2).back(), "Tidy that.");
    hotSwap.setInner(testing::fakeLlmEngine(second));
    EXPECT_EQ(second->warmUps(1), std::vector<std::string>{"Tidy that."});
}

TEST(NoopLlmEngineTest, ReturnsTheUserTextByteForByte) {
    NoopLlmEngine noop;
    const std::string user = "  um, <think>x</think> caf\xC3\xA9 \n";
    EXPECT_EQ(noop.refine("ignored system", user), user);
}

}  // namespace
}  // namespace velto::engine
