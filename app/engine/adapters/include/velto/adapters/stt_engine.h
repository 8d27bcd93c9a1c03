// The speech engine the core's pipeline and the live preview call: the
// Parakeet TDT 0.6B v3 recogniser with an int8 encoder, behind a small
// service interface so that tests can put a fake recogniser underneath.
#pragma once

#include "velto/core_binding.h"
#include "velto/adapters/load_callback.h"
#include "velto/adapters/load_cancellation.h"
#include "velto/platform/speech/recognizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::engine {

// A ready recogniser. Must accept a second transcription while one is in
// flight and run them one after the other.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // A fresh prediction-network state; can fail.
    virtual platform::speech::DecoderState makeDecoderState(int layers) const = 0;
    // Transcribes 16 kHz mono samples with no language hint.
    virtual platform::speech::TranscriptionResult transcribe(std::span<const float> samples,
                                                             platform::speech::DecoderState& state) = 0;
};

// The loaded models, before a recogniser is made from them.
class SpeechModels {
public:
    virtual ~SpeechModels() = default;
};

// The speech recogniser's operations for model version v3 with the int8
// encoder. Failures are platform::PlatformException in the speech domains.
class SpeechRecognizerService {
public:
    virtual ~SpeechRecognizerService() = default;
    // Into the default folder, without forcing a new download, no progress;
    // a cancelled transfer stops with the cancellation error.
    virtual std::filesystem::path downloadModels(const ModelLoadCancellation& cancellation) = 0;
    // Notices of the phases listing, downloading and compiling(name), from
    // any thread.
    virtual std::shared_ptr<const SpeechModels> loadModels(const std::filesystem::path& folder,
                                                           const platform::speech::LoadProgressCallback& progress) = 0;
    // The default configuration, a new recogniser and its initialisation
    // with the models (the warm-up).
    virtual std::shared_ptr<SpeechRecognizer> createRecognizer(std::shared_ptr<const SpeechModels> models) = 0;
    virtual std::filesystem::path defaultModelFolder() const = 0;
    virtual bool modelFilesPresent(const std::filesystem::path& folder) const = 0;
};

// The real recogniser, keeping its models in its own folder below the app's
// data folder.
std::shared_ptr<SpeechRecognizerService> makeParakeetService(std::filesystem::path dataFolder);

class ParakeetSttEngine final : public velto_core::SttEngine {
public:
    // Fewer samples than this (0.1 s at 16 kHz) never reach the recogniser.
    static constexpr std::size_t minimumSamples = 1600;
    static constexpr int decoderLayers = 2;
    static constexpr int stepCount = 5;
    static constexpr const char* warmUpStep = "Warming the speech model";
    static constexpr const char* notLoadedMessage = "Speech model is still loading.";

    // Numbers the compile steps of one load in order of first appearance.
    class CompileStepCounter {
    public:
        // The name's 1-based position, adding it when new.
        int step(const std::string& name);

    private:
        std::vector<std::string> seen;
        std::mutex lock;
    };

    // The step shown for a reported model name ("parakeet_encoder_int8.x" →
    // "Encoder"); the full name when nothing is left of it.
    static std::string stepName(const std::string& modelName);

    explicit ParakeetSttEngine(std::shared_ptr<SpeechRecognizerService> service);

    const std::shared_ptr<SpeechRecognizerService>& service() const { return service_; }
    bool isLoaded() const;
    // Blocks until loaded; the recogniser's error passes through unchanged
    // and leaves the engine as it was. A cancelled load throws
    // platform::cancellation_error().
    void load(const ModelLoadCallback& progress = {}, const ModelLoadCancellation& cancellation = {});

    // Throws EngineError::Transcription before a load, else the recogniser's
    // own error.
    std::string transcribe(const std::vector<float>& samples) override;
    // None before a load, for a short recording, or on any failure.
    std::optional<std::string> transcribePartial(const std::vector<float>& samples);

private:
    std::shared_ptr<SpeechRecognizer> current() const;
    static std::string run(const std::shared_ptr<SpeechRecognizer>& recognizer, const std::vector<float>& samples);

    std::shared_ptr<SpeechRecognizerService> service_;
    std::shared_ptr<SpeechRecognizer> manager;  // set once loaded
    mutable std::mutex lock;  // guards the reference only
};

}  // namespace velto::engine
