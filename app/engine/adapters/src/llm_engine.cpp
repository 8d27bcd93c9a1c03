#include "velto/adapters/llm_engine.h"

#include "text_trim.h"
#include "velto/adapters/run_blocking.h"

namespace velto::engine {

namespace pe = velto::platform;

namespace {

constexpr const char* notLoadedMessage = "Cleanup model is still loading.";

llm::GenerateParameters cleanupParameters() {
    llm::GenerateParameters parameters;
    parameters.max_tokens = MlxLlmEngine::maxTokens;
    parameters.temperature = MlxLlmEngine::temperature;
    return parameters;
}
const tokenizer::Value::Object cleanupContext{{"enable_thinking", false}};

class EnvironmentHubClient final : public HubClient {
public:
    std::filesystem::path snapshot(const hub::RepoId& repo, const hub::SnapshotRequest& request) override {
        return client.snapshot(repo, request);
    }
    hub::Client client{hub::ClientConfig::from_environment()};
};

class FactoryRuntime final : public LlmRuntime {
public:
    struct Loaded final : Container {
        explicit Loaded(std::shared_ptr<llm::ModelContainer> c) : container(std::move(c)) {}
        std::shared_ptr<llm::ModelContainer> container;
    };
    struct Session final : ChatSession {
        explicit Session(llm::ChatSession s) : session(std::move(s)) {}
        std::string respond(const std::string& userText) override { return session.respond(userText); }
        llm::ChatSession session;
    };

    std::shared_ptr<Container> load(llm::Downloader& downloader, llm::TokenizerLoader& tokenizerLoader,
                                    const llm::ModelConfiguration& configuration, bool useLatest,
                                    const llm::ProgressCallback& progress,
                                    const llm::Cancellation& cancellation) override {
        return std::make_shared<Loaded>(llm::LlmModelFactory::shared().load(downloader, tokenizerLoader, configuration,
                                                                            useLatest, progress, &cancellation));
    }

    std::unique_ptr<ChatSession> openSession(std::shared_ptr<Container> container, const std::string& instructions,
                                             const llm::GenerateParameters& parameters,
                                             const tokenizer::Value::Object& additionalContext) override {
        const auto* loaded = dynamic_cast<const Loaded*>(container.get());
        if (!loaded) throw std::invalid_argument("a model container of another runtime");
        return std::make_unique<Session>(
            llm::ChatSession(loaded->container, instructions, parameters, additionalContext));
    }

    void warm(std::shared_ptr<Container> container, const std::string& instructions,
              const llm::GenerateParameters& parameters, const tokenizer::Value::Object& additionalContext,
              const llm::Cancellation& cancellation) override {
        const auto* loaded = dynamic_cast<const Loaded*>(container.get());
        if (!loaded) throw std::invalid_argument("a model container of another runtime");
        llm::ChatSession(loaded->container, instructions, parameters, additionalContext).warm(&cancellation);
    }
};

}  // namespace

std::shared_ptr<HubClient> makeEnvironmentHubClient() { return std::make_shared<EnvironmentHubClient>(); }

std::shared_ptr<LlmRuntime> sharedLlmRuntime() {
    static const auto runtime = std::make_shared<FactoryRuntime>();
    return runtime;
}

// ---- HubBridge

HubBridge::HubBridge(std::shared_ptr<HubClient> upstream, hub::CancellationToken cancellation)
    : upstream(std::move(upstream)), cancellation_(std::move(cancellation)) {}

std::filesystem::path HubBridge::download(const std::string& id, const std::optional<std::string>& revision,
                                          const std::vector<std::string>& patterns, bool,
                                          const llm::ProgressCallback& progress) {
    const auto repo = hub::parse_repo_id(id);
    if (!repo) pe::raise(llm::invalid_repository_id_error(id));
    hub::SnapshotRequest request;
    request.kind = hub::RepoKind::Model;
    request.revision = revision.value_or(MlxLlmEngine::revision);
    request.patterns = patterns;
    request.local_files_only = false;
    request.max_concurrent_files = maxConcurrentFiles;
    if (progress)
        request.progress = [progress](const hub::Progress& p) { progress(llm::Progress{p.total, p.completed}); };
    request.cancellation = cancellation_;
    return upstream->snapshot(*repo, request);
}

// ---- TokenizerBridge and TransformersLoader

std::vector<llm::TokenId> TokenizerBridge::encode(std::string_view text, bool add_special_tokens) const {
    return upstream.encode(text, add_special_tokens);
}
std::string TokenizerBridge::decode(std::span<const llm::TokenId> ids, bool skip_special_tokens) const {
    return upstream.decode(ids, skip_special_tokens);
}
std::optional<llm::TokenId> TokenizerBridge::convert_token_to_id(std::string_view token) const {
    return upstream.token_to_id(token);
}
std::optional<std::string> TokenizerBridge::convert_id_to_token(llm::TokenId id) const {
    return upstream.id_to_token(id);
}
std::optional<std::string> TokenizerBridge::bos_token() const { return upstream.bos_token(); }
std::optional<std::string> TokenizerBridge::eos_token() const { return upstream.eos_token(); }
std::optional<std::string> TokenizerBridge::unknown_token() const { return upstream.unk_token(); }

std::vector<llm::TokenId> TokenizerBridge::apply_chat_template(
    const std::vector<tokenizer::Value>& messages, const std::optional<std::vector<tokenizer::Value>>& tools,
    const tokenizer::Value::Object& additional_context) const {
    std::string rendered;
    try {
        rendered = upstream.apply_chat_template(messages, tools, additional_context);
    } catch (const tokenizer::MissingChatTemplateError&) {
        pe::raise(llm::missing_chat_template_error());
    }
    // The template already wrote the special tokens.
    return upstream.encode(rendered, false);
}

std::shared_ptr<const llm::Tokenizer> TransformersLoader::load(const std::filesystem::path& folder) {
    return std::make_shared<TokenizerBridge>(tokenizer::Tokenizer::from_folder(folder));
}

// ---- MlxLlmEngine

MlxLlmEngine::MlxLlmEngine(std::string modelId, std::shared_ptr<LlmRuntime> runtime, HubClientFactory makeHubClient)
    : modelId_(std::move(modelId)), runtime_(std::move(runtime)), makeHubClient_(std::move(makeHubClient)) {}

MlxLlmEngine::~MlxLlmEngine() {
    std::lock_guard guard(warmLock);
    warmCancellation.cancel();
    if (warmer.joinable()) warmer.join();
}

void MlxLlmEngine::warm(const std::string& system) {
    std::lock_guard guard(warmLock);
    warmWanted = system;
    std::shared_ptr<LlmRuntime::Container> loaded;
    {
        std::lock_guard g(lock);
        loaded = container;
    }
    if (loaded) startWarm(loaded);
}

void MlxLlmEngine::startWarm(const std::shared_ptr<LlmRuntime::Container>& loaded) {
    if (!warmWanted || warmWanted == warmStarted) return;
    warmStarted = warmWanted;
    warmCancellation.cancel();
    warmCancellation = llm::Cancellation();
    // The thread waits for the one it replaces, so the caller never does.
    warmer = std::thread([previous = std::move(warmer), runtime = runtime_, loaded, system = *warmWanted,
                          cancellation = warmCancellation]() mutable {
        if (previous.joinable()) previous.join();
        try {
            runtime->warm(loaded, system, cleanupParameters(), cleanupContext, cancellation);
        } catch (...) {
            // Best effort: a failed warm-up only leaves the first refine slower.
        }
    });
}

bool MlxLlmEngine::isLoaded() const {
    std::lock_guard guard(lock);
    return container != nullptr;
}

ModelLoadEvent MlxLlmEngine::loadEvent(const llm::Progress& progress) {
    if (progress.total < 2 || progress.completed < progress.total)
        return ModelLoadEvent::bytes(progress.completed, progress.total);
    return ModelLoadEvent::preparing();
}

void MlxLlmEngine::load(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) {
    if (progress) progress(ModelLoadEvent::resolving());
    llm::ModelConfiguration configuration;
    configuration.id = modelId_;
    configuration.revision = revision;
    HubBridge downloader(makeHubClient_(), cancellation.hub());
    TransformersLoader tokenizerLoader;
    llm::ProgressCallback forward;
    if (progress) forward = [progress](const llm::Progress& p) { progress(loadEvent(p)); };
    auto loaded = runtime_->load(downloader, tokenizerLoader, configuration, false, forward, cancellation.runtime());
    std::lock_guard warmGuard(warmLock);
    {
        std::lock_guard guard(lock);
        container = loaded;
    }
    startWarm(loaded);
}

std::string MlxLlmEngine::stripThinking(std::string_view response) {
    static constexpr std::string_view open = "<think>", close = "</think>";
    const auto start = response.find(open);
    if (start == std::string_view::npos) return detail::trimWhitespaceAndNewlines(response);
    // The closing tag is looked for after the opening one: a stray "</think>"
    // before it must not bring the think block back.
    const auto end = response.find(close, start + open.size());
    std::string kept(response.substr(0, start));
    if (end != std::string_view::npos) kept += response.substr(end + close.size());
    return detail::trimWhitespaceAndNewlines(kept);
}

std::string MlxLlmEngine::refine(const std::string& system, const std::string& user) {
    std::shared_ptr<LlmRuntime::Container> loaded;
    {
        std::lock_guard guard(lock);
        loaded = container;
    }
    if (!loaded) throw velto_core::EngineError::Cleanup(notLoadedMessage);
    const std::string response = runBlocking([&] {
        const auto session = runtime_->openSession(loaded, system, cleanupParameters(), cleanupContext);
        return session->respond(user);
    });
    return stripThinking(response);
}

// ---- HotSwapLlmEngine and NoopLlmEngine

void HotSwapLlmEngine::setInner(std::shared_ptr<MlxLlmEngine> engine) {
    std::optional<std::string> warm;
    {
        std::lock_guard guard(lock);
        inner_ = engine;
        warm = warm_;
    }
    if (engine && warm) engine->warm(*warm);
}

void HotSwapLlmEngine::warm(const std::string& system) {
    std::shared_ptr<MlxLlmEngine> engine;
    {
        std::lock_guard guard(lock);
        warm_ = system;
        engine = inner_;
    }
    if (engine) engine->warm(system);
}

std::shared_ptr<MlxLlmEngine> HotSwapLlmEngine::inner() const {
    std::lock_guard guard(lock);
    return inner_;
}

std::string HotSwapLlmEngine::refine(const std::string& system, const std::string& user) {
    const auto engine = inner();
    if (!engine) throw velto_core::EngineError::Cleanup(notLoadedMessage);
    return engine->refine(system, user);
}

std::string NoopLlmEngine::refine(const std::string&, const std::string& user) { return user; }

}  // namespace velto::engine
