#include "velto/adapters/stt_engine.h"

#include "text_trim.h"
#include "velto/engine/private_folder.h"
#include "velto/adapters/run_blocking.h"

#include <algorithm>
#include <cctype>

namespace velto::engine {

namespace sp = velto::platform::speech;

namespace {

void throwIfCancelled(const ModelLoadCancellation& cancellation) {
    if (cancellation.cancelled()) velto::platform::raise(velto::platform::cancellation_error());
}

// The catalogue's size of the speech model (the same in every tier) with a
// quarter more, so a new upload of the weights still fits; the config is a
// few kilobytes.
sp::DownloadLimits downloadLimits() {
    const std::int64_t expected =
        std::int64_t{velto_core::recommendModels(velto_core::HardwareTier::ram8).stt.approxSizeMb} * 1'000'000;
    return {.configBytes = std::int64_t{4} << 20, .weightsBytes = expected + expected / 4};
}

void removeAll(std::string& s, std::string_view fragment) {
    for (std::size_t at; (at = s.find(fragment)) != std::string::npos;) s.erase(at, fragment.size());
}

class ParakeetModels final : public SpeechModels {
public:
    explicit ParakeetModels(std::shared_ptr<const sp::LoadedModels> models) : models(std::move(models)) {}
    std::shared_ptr<const sp::LoadedModels> models;
};

class ParakeetRecognizer final : public SpeechRecognizer {
public:
    explicit ParakeetRecognizer(const sp::RecognizerConfig& config) : recognizer(config) {}
    sp::DecoderState makeDecoderState(int layers) const override { return recognizer.makeDecoderState(layers); }
    sp::TranscriptionResult transcribe(std::span<const float> samples, sp::DecoderState& state) override {
        return recognizer.transcribe(samples, state);
    }
    sp::Recognizer recognizer;
};

class ParakeetService final : public SpeechRecognizerService {
public:
    explicit ParakeetService(std::filesystem::path dataFolder) : dataFolder_(std::move(dataFolder)) {}

    std::filesystem::path downloadModels(const ModelLoadCancellation& cancellation) override {
        sp::DownloadOptions options;
        options.version = sp::ModelVersion::V3;
        options.precision = sp::EncoderPrecision::Int8;
        options.force = false;
        options.downloader = sp::hubDownloader(sp::ModelVersion::V3, downloadLimits(), cancellation.hub());
        // The download may be the first to create the app's data folder.
        if (auto error = makePrivateFolder(dataFolder_)) velto::platform::raise(std::move(*error));
        return sp::downloadModels(defaultModelFolder(), options);
    }

    std::shared_ptr<const SpeechModels> loadModels(const std::filesystem::path& folder,
                                                   const sp::LoadProgressCallback& progress) override {
        sp::LoadOptions options;
        options.version = sp::ModelVersion::V3;
        options.precision = sp::EncoderPrecision::Int8;
        return std::make_shared<ParakeetModels>(sp::loadModels(folder, options, progress));
    }

    std::shared_ptr<SpeechRecognizer> createRecognizer(std::shared_ptr<const SpeechModels> models) override {
        const auto* loaded = dynamic_cast<const ParakeetModels*>(models.get());
        if (!loaded) throw std::invalid_argument("speech models of another recogniser");
        auto recognizer = std::make_shared<ParakeetRecognizer>(sp::defaultConfiguration());
        recognizer->recognizer.initialize(loaded->models);
        return recognizer;
    }

    std::filesystem::path defaultModelFolder() const override {
        return sp::defaultModelFolder(dataFolder_, sp::ModelVersion::V3);
    }
    bool modelFilesPresent(const std::filesystem::path& folder) const override {
        return sp::modelFilesPresent(folder, sp::EncoderPrecision::Int8);
    }

private:
    std::filesystem::path dataFolder_;
};

}  // namespace

std::shared_ptr<SpeechRecognizerService> makeParakeetService(std::filesystem::path dataFolder) {
    return std::make_shared<ParakeetService>(std::move(dataFolder));
}

int ParakeetSttEngine::CompileStepCounter::step(const std::string& name) {
    std::lock_guard guard(lock);
    const auto it = std::find(seen.begin(), seen.end(), name);
    if (it != seen.end()) return static_cast<int>(it - seen.begin()) + 1;
    seen.push_back(name);
    return static_cast<int>(seen.size());
}

std::string ParakeetSttEngine::stepName(const std::string& modelName) {
    std::string s = modelName.substr(0, modelName.find('.'));
    removeAll(s, "parakeet");
    removeAll(s, "_int8");
    removeAll(s, "_fp16");
    std::replace(s.begin(), s.end(), '-', ' ');
    std::replace(s.begin(), s.end(), '_', ' ');
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return modelName;
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

ParakeetSttEngine::ParakeetSttEngine(std::shared_ptr<SpeechRecognizerService> service) : service_(std::move(service)) {}

bool ParakeetSttEngine::isLoaded() const { return current() != nullptr; }

std::shared_ptr<SpeechRecognizer> ParakeetSttEngine::current() const {
    std::lock_guard guard(lock);
    return manager;
}

void ParakeetSttEngine::load(const ModelLoadCallback& progress, const ModelLoadCancellation& cancellation) {
    if (progress) progress(ModelLoadEvent::resolving());
    std::filesystem::path folder;
    try {
        folder = service_->downloadModels(cancellation);
    } catch (...) {
        // The transfer's own error wraps the cancellation; report it plainly.
        throwIfCancelled(cancellation);
        throw;
    }
    // Loading the weights cannot be interrupted; a cancellation stops the
    // load before and after it.
    throwIfCancelled(cancellation);
    CompileStepCounter counter;
    auto models = service_->loadModels(folder, [&](const sp::LoadProgress& notice) {
        if (notice.phase != sp::LoadProgress::Phase::Compiling || notice.modelName.empty() || !progress) return;
        const std::string name = stepName(notice.modelName);
        progress(ModelLoadEvent::preparing(name, counter.step(name), stepCount));
    });
    throwIfCancelled(cancellation);
    if (progress) progress(ModelLoadEvent::preparing(warmUpStep, stepCount, stepCount));
    auto recognizer = service_->createRecognizer(std::move(models));
    std::lock_guard guard(lock);
    manager = std::move(recognizer);
}

std::string ParakeetSttEngine::run(const std::shared_ptr<SpeechRecognizer>& recognizer,
                                   const std::vector<float>& samples) {
    return runBlocking([&] {
        sp::DecoderState state = recognizer->makeDecoderState(decoderLayers);
        return detail::trimWhitespaceAndNewlines(recognizer->transcribe(samples, state).text);
    });
}

std::string ParakeetSttEngine::transcribe(const std::vector<float>& samples) {
    const auto recognizer = current();
    if (!recognizer) throw velto_core::EngineError::Transcription(notLoadedMessage);
    if (samples.size() < minimumSamples) return {};
    return run(recognizer, samples);
}

std::optional<std::string> ParakeetSttEngine::transcribePartial(const std::vector<float>& samples) {
    const auto recognizer = current();
    if (!recognizer || samples.size() < minimumSamples) return std::nullopt;
    try {
        return run(recognizer, samples);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace velto::engine
