// Fakes of the recogniser, the language-model runtime and the hub client for
// the engine adapter tests.
#pragma once

#include "velto/adapters/llm_engine.h"
#include "velto/adapters/stt_engine.h"
#include "velto/platform/error.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::engine::testing {

namespace sp = velto::platform::speech;

inline const std::filesystem::path kQwenTokenizer = "/work/shared/fixtures/qwen3-tokenizer";

// A file of raw native-endian float32 samples.
inline std::vector<float> readFloats(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// What the call threw, or null.
template <class F>
std::exception_ptr errorOf(F&& call) {
    try {
        call();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A copy of the E the call threw; none when it threw nothing or another type.
template <class E, class F>
std::optional<E> caught(F&& call) {
    try {
        call();
    } catch (const E& e) {
        return e;
    } catch (...) {}
    return std::nullopt;
}

struct FakeRecognizer : SpeechRecognizer {
    std::string text = "hello";
    std::function<void()> failState, failTranscribe;
    mutable std::mutex m;
    mutable std::vector<int> layersAsked;
    std::vector<std::size_t> sampleCounts;
    std::vector<std::thread::id> threads;

    sp::DecoderState makeDecoderState(int layers) const override {
        std::lock_guard g(m);
        layersAsked.push_back(layers);
        if (failState) failState();
        return {};
    }
    sp::TranscriptionResult transcribe(std::span<const float> samples, sp::DecoderState&) override {
        std::lock_guard g(m);
        sampleCounts.push_back(samples.size());
        threads.push_back(std::this_thread::get_id());
        if (failTranscribe) failTranscribe();
        return {text, {}, double(samples.size()) / 16000.0};
    }
    std::size_t calls() const {
        std::lock_guard g(m);
        return sampleCounts.size();
    }
};

struct FakeSpeechService : SpeechRecognizerService {
    std::vector<sp::LoadProgress> notices;
    std::function<void()> failDownload, failLoad, failCreate;
    std::function<void()> duringCreate;  // runs inside the warm-up
    std::shared_ptr<FakeRecognizer> next = std::make_shared<FakeRecognizer>();
    std::filesystem::path downloadedTo = "/fake/Models/parakeet-tdt-0.6b-v3";
    std::vector<std::filesystem::path> loadedFrom;
    int downloads = 0;
    int creates = 0;
    std::optional<ModelLoadCancellation> downloadCancellation;  // the last download's

    std::filesystem::path downloadModels(const ModelLoadCancellation& cancellation) override {
        ++downloads;
        downloadCancellation = cancellation;
        if (failDownload) failDownload();
        return downloadedTo;
    }
    std::shared_ptr<const SpeechModels> loadModels(const std::filesystem::path& folder,
                                                   const sp::LoadProgressCallback& progress) override {
        loadedFrom.push_back(folder);
        for (const auto& n : notices) progress(n);
        if (failLoad) failLoad();
        return std::make_shared<SpeechModels>();
    }
    std::shared_ptr<SpeechRecognizer> createRecognizer(std::shared_ptr<const SpeechModels> models) override {
        if (!models) throw std::logic_error("no models");
        ++creates;
        if (duringCreate) duringCreate();
        if (failCreate) failCreate();
        return next;
    }
    std::filesystem::path defaultModelFolder() const override { return downloadedTo; }
    bool modelFilesPresent(const std::filesystem::path&) const override { return true; }
};

inline sp::LoadProgress compiling(std::string name) {
    sp::LoadProgress p;
    p.phase = sp::LoadProgress::Phase::Compiling;
    p.modelName = std::move(name);
    return p;
}

struct FakeHubClient : HubClient {
    std::filesystem::path folder = "/fake/snapshot";
    std::vector<hub::Progress> reports;
    std::vector<std::pair<hub::RepoId, hub::SnapshotRequest>> requests;
    std::filesystem::path snapshot(const hub::RepoId& repo, const hub::SnapshotRequest& request) override {
        requests.emplace_back(repo, request);
        if (request.cancellation.cancelled()) platform::raise(platform::cancellation_error());
        for (const auto& p : reports)
            if (request.progress) request.progress(p);
        return folder;
    }
};

// A chat session whose answer the test decides.
struct FakeRuntime : LlmRuntime {
    struct Opened {
        std::string instructions;
        llm::GenerateParameters parameters;
        tokenizer::Value::Object context;
        std::string user;
    };
    struct Loaded : Container {
        int serial = 0;
    };

    // Load: download these patterns through the downloader, then optionally
    // load the tokenizer from the folder.
    std::vector<std::string> patterns{"*.safetensors", "*.json"};
    bool loadTokenizer = false;
    std::function<void()> failLoad;
    std::vector<llm::ModelConfiguration> configurations;
    std::vector<bool> useLatest;
    bool sawCancelled = false;
    std::shared_ptr<const llm::Tokenizer> tokenizer;
    std::function<std::string(const Opened&)> answer = [](const Opened& o) { return "answer to " + o.user; };

    std::mutex m;
    std::vector<Opened> opened;

    std::shared_ptr<Container> load(llm::Downloader& downloader, llm::TokenizerLoader& tokenizerLoader,
                                    const llm::ModelConfiguration& configuration, bool latest,
                                    const llm::ProgressCallback& progress,
                                    const llm::Cancellation& cancellation) override {
        configurations.push_back(configuration);
        useLatest.push_back(latest);
        sawCancelled = cancellation.cancelled();
        const auto folder = downloader.download(configuration.id, configuration.revision, patterns, latest, progress);
        if (loadTokenizer) tokenizer = tokenizerLoader.load(folder);
        if (failLoad) failLoad();
        auto c = std::make_shared<Loaded>();
        c->serial = int(configurations.size());
        return c;
    }

    struct Session : ChatSession {
        FakeRuntime* runtime;
        Opened opened;
        std::string respond(const std::string& userText) override {
            opened.user = userText;
            {
                std::lock_guard g(runtime->m);
                runtime->opened.push_back(opened);
            }
            return runtime->answer(opened);
        }
    };

    std::unique_ptr<ChatSession> openSession(std::shared_ptr<Container> container, const std::string& instructions,
                                             const llm::GenerateParameters& parameters,
                                             const tokenizer::Value::Object& context) override {
        if (!container) throw std::logic_error("no container");
        auto s = std::make_unique<Session>();
        s->runtime = this;
        s->opened = {instructions, parameters, context, {}};
        return s;
    }

    std::size_t sessions() {
        std::lock_guard g(m);
        return opened.size();
    }

    // Warm-ups, in order; they run on the engine's own thread.
    std::vector<std::string> warmed;
    std::condition_variable warmedChanged;
    void warm(std::shared_ptr<Container> container, const std::string& instructions, const llm::GenerateParameters&,
              const tokenizer::Value::Object&, const llm::Cancellation&) override {
        if (!container) throw std::logic_error("no container");
        std::lock_guard g(m);
        warmed.push_back(instructions);
        warmedChanged.notify_all();
    }
    // The warm-ups once there are n of them (or after a generous wait).
    std::vector<std::string> warmUps(std::size_t n) {
        std::unique_lock g(m);
        warmedChanged.wait_for(g, std::chrono::seconds(20), [&] { return warmed.size() >= n; });
        return warmed;
    }
};

// An engine over a fake runtime and hub client, loaded unless told not to.
inline std::shared_ptr<MlxLlmEngine> fakeLlmEngine(const std::shared_ptr<FakeRuntime>& runtime, bool loaded = true,
                                                   std::string id = "mlx-community/Qwen3-1.7B-4bit") {
    auto hubClient = std::make_shared<FakeHubClient>();
    auto engine = std::make_shared<MlxLlmEngine>(std::move(id), runtime, [hubClient] { return hubClient; });
    if (loaded) engine->load();
    return engine;
}

}  // namespace velto::engine::testing
