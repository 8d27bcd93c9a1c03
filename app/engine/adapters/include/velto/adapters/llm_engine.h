// The clean-up engines the core's pipeline calls, and the adapters that join
// the language-model runtime to the model-hub client and the tokenizer
// library. The runtime and the hub client sit behind small interfaces so
// that tests can put fakes underneath.
#pragma once

#include "velto/core_binding.h"
#include "velto/adapters/load_callback.h"
#include "velto/adapters/load_cancellation.h"
#include "velto/hub/hub.h"
#include "velto/llm/runtime.h"
#include "velto/tokenizer/tokenizer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::engine {

// The model-hub client's snapshot download.
class HubClient {
public:
    virtual ~HubClient() = default;
    virtual std::filesystem::path snapshot(const hub::RepoId& repo, const hub::SnapshotRequest& request) = 0;
};
using HubClientFactory = std::function<std::shared_ptr<HubClient>()>;
// A client configured from the environment (endpoint, token, default cache).
std::shared_ptr<HubClient> makeEnvironmentHubClient();

// The language-model runtime: its shared factory's load and chat sessions.
class LlmRuntime {
public:
    // A loaded model, kept in memory for as long as anyone holds it.
    class Container {
    public:
        virtual ~Container() = default;
    };
    class ChatSession {
    public:
        virtual ~ChatSession() = default;
        // The whole response to one user message.
        virtual std::string respond(const std::string& userText) = 0;
    };

    virtual ~LlmRuntime() = default;
    virtual std::shared_ptr<Container> load(llm::Downloader& downloader, llm::TokenizerLoader& tokenizerLoader,
                                            const llm::ModelConfiguration& configuration, bool useLatest,
                                            const llm::ProgressCallback& progress,
                                            const llm::Cancellation& cancellation) = 0;
    virtual std::unique_ptr<ChatSession> openSession(std::shared_ptr<Container> container,
                                                     const std::string& instructions,
                                                     const llm::GenerateParameters& parameters,
                                                     const tokenizer::Value::Object& additionalContext) = 0;
    // Caches the prompt start that sessions with these instructions share;
    // blocks until done or cancelled. Nothing by default.
    virtual void warm(std::shared_ptr<Container>, const std::string& /*instructions*/, const llm::GenerateParameters&,
                      const tokenizer::Value::Object& /*additionalContext*/, const llm::Cancellation&) {}
};
// The runtime over its shared model factory.
std::shared_ptr<LlmRuntime> sharedLlmRuntime();

// The runtime's downloader over the hub client.
class HubBridge final : public llm::Downloader {
public:
    static constexpr int maxConcurrentFiles = 8;

    explicit HubBridge(std::shared_ptr<HubClient> upstream, hub::CancellationToken cancellation = {});
    // Throws the runtime's invalid-identifier error before any request for a
    // text that is not owner/name; revision none means "main". use_latest is
    // not used.
    std::filesystem::path download(const std::string& id, const std::optional<std::string>& revision,
                                   const std::vector<std::string>& patterns, bool use_latest,
                                   const llm::ProgressCallback& progress) override;

    std::shared_ptr<HubClient> upstream;

private:
    hub::CancellationToken cancellation_;
};

// The runtime's tokenizer over the tokenizer library.
class TokenizerBridge final : public llm::Tokenizer {
public:
    explicit TokenizerBridge(tokenizer::Tokenizer upstream) : upstream(std::move(upstream)) {}

    std::vector<llm::TokenId> encode(std::string_view text, bool add_special_tokens) const override;
    std::string decode(std::span<const llm::TokenId> ids, bool skip_special_tokens) const override;
    std::optional<llm::TokenId> convert_token_to_id(std::string_view token) const override;
    std::optional<std::string> convert_id_to_token(llm::TokenId id) const override;
    std::optional<std::string> bos_token() const override;
    std::optional<std::string> eos_token() const override;
    std::optional<std::string> unknown_token() const override;
    // The library's "no chat template" failure becomes the runtime's
    // missing-chat-template error; every other failure passes unchanged.
    std::vector<llm::TokenId> apply_chat_template(const std::vector<tokenizer::Value>& messages,
                                                  const std::optional<std::vector<tokenizer::Value>>& tools,
                                                  const tokenizer::Value::Object& additional_context) const override;

    tokenizer::Tokenizer upstream;
};

// The runtime's tokenizer loader: the library's loader for a model folder.
class TransformersLoader final : public llm::TokenizerLoader {
public:
    std::shared_ptr<const llm::Tokenizer> load(const std::filesystem::path& folder) override;
};

class MlxLlmEngine final : public velto_core::LlmEngine {
public:
    static constexpr std::size_t maxTokens = 800;
    static constexpr float temperature = 0.3f;
    static constexpr const char* revision = "main";

    explicit MlxLlmEngine(std::string modelId, std::shared_ptr<LlmRuntime> runtime = sharedLlmRuntime(),
                          HubClientFactory makeHubClient = makeEnvironmentHubClient);
    ~MlxLlmEngine() override;

    const std::string& modelId() const { return modelId_; }
    bool isLoaded() const;
    // Blocks until loaded; the components' errors pass through unchanged and
    // leave the engine unloaded.
    void load(const ModelLoadCallback& progress = {}, const ModelLoadCancellation& cancellation = {});
    // Throws EngineError::Cleanup before a load, else the runtime's own error.
    std::string refine(const std::string& system, const std::string& user) override;
    // Caches the prompt start of these instructions in the background, at
    // once when loaded, else when the load ends, so the first refine starts
    // as fast as later ones. Other instructions replace them (the running
    // warm-up is cancelled); the same ones again do nothing.
    void warm(const std::string& system);

    // A runtime progress report as a load event: bytes while T < 2 or C < T,
    // then preparing.
    static ModelLoadEvent loadEvent(const llm::Progress& progress);
    // The response without its think block, trimmed.
    static std::string stripThinking(std::string_view response);

private:
    std::string modelId_;
    std::shared_ptr<LlmRuntime> runtime_;
    HubClientFactory makeHubClient_;
    void startWarm(const std::shared_ptr<LlmRuntime::Container>& loaded);  // warmLock held

    std::shared_ptr<LlmRuntime::Container> container;
    mutable std::mutex lock;  // guards the reference only
    std::mutex warmLock;  // guards the warm-up state below
    std::optional<std::string> warmWanted, warmStarted;
    llm::Cancellation warmCancellation;
    std::thread warmer;  // joins the one before it
};

// The engine the dictation controller holds: forwards to the installed
// engine, which the model manager may replace at any time.
class HotSwapLlmEngine final : public velto_core::LlmEngine {
public:
    void setInner(std::shared_ptr<MlxLlmEngine> engine);
    std::shared_ptr<MlxLlmEngine> inner() const;
    // A refine already running keeps the engine it started with.
    std::string refine(const std::string& system, const std::string& user) override;
    // Warms the installed engine and every later one with these instructions.
    void warm(const std::string& system);

private:
    std::shared_ptr<MlxLlmEngine> inner_;
    std::optional<std::string> warm_;
    mutable std::mutex lock;
};

// Raw mode: the user text unchanged.
class NoopLlmEngine final : public velto_core::LlmEngine {
public:
    std::string refine(const std::string& system, const std::string& user) override;
};

}  // namespace velto::engine
