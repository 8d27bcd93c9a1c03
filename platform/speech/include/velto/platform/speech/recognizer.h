// The on-device speech recogniser: Parakeet TDT 0.6B v3 on the CPU.
//
// Typical use: downloadModels into defaultModelFolder, loadModels from there
// with a progress callback, then a Recognizer created with
// defaultConfiguration() and initialised with the loaded models. Each
// transcription takes a fresh decoder state.
//
// Failures are thrown as velto::platform::PlatformException, in the
// speech_download domain (codes SpeechDownloadCode) for getting the files and
// for unusable files, in the speech_model domain (codes SpeechModelCode) for
// a model that is absent or cannot be loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto/hub/hub.h"

namespace velto::platform::speech {

enum class ModelVersion { V3 };
// The encoder's linear and pointwise weights as int8 per output channel and
// the decoder's (prediction network and joint) rounded to BF16, or every
// weight kept in float32.
enum class EncoderPrecision { Int8, Float32 };

// The model-hub repository of a version: "mlx-community/parakeet-tdt-0.6b-v3".
std::string_view repositoryId(ModelVersion version = ModelVersion::V3);

// The recogniser's own folder for a version, relative to the app's data
// folder: "Models/parakeet-tdt-0.6b-v3". Nothing else is ever stored there.
std::filesystem::path defaultModelFolderName(ModelVersion version = ModelVersion::V3);
std::filesystem::path defaultModelFolder(const std::filesystem::path& dataFolder,
                                         ModelVersion version = ModelVersion::V3);

// True when the files a load needs are in the folder and complete: the
// configuration, and the weights (for Int8 the quantised cache will do).
bool modelFilesPresent(const std::filesystem::path& folder, EncoderPrecision precision = EncoderPrecision::Int8);

// Fetches one file of the repository to `destination` as a real file,
// throwing PlatformException on failure.
using FileDownloader = std::function<void(const std::string& fileInRepo, const std::filesystem::path& destination)>;
// The largest files a hub download accepts where the hub gives no size; a
// longer body fails the download.
struct DownloadLimits {
    std::int64_t configBytes = std::int64_t{4} << 20;
    std::int64_t weightsBytes = 0;  // the weights' expected size with a margin; required
};

// A downloader through the model hub, configured from the environment; a
// cancelled token stops the transfer with the cancellation error.
FileDownloader hubDownloader(ModelVersion version, DownloadLimits limits, hub::CancellationToken cancellation = {});

struct DownloadOptions {
    ModelVersion version = ModelVersion::V3;
    EncoderPrecision precision = EncoderPrecision::Int8;
    bool force = false;  // fetch again even when the files are present
    FileDownloader downloader;  // empty: hubDownloader(version, limits)
    DownloadLimits limits;
};

// Downloads what is missing into `folder` (created when absent) and returns it.
std::filesystem::path downloadModels(const std::filesystem::path& folder, const DownloadOptions& options = {});

struct LoadProgress {
    enum class Phase { Listing, Downloading, Compiling };
    Phase phase = Phase::Listing;
    double fraction = 0;  // of the whole load, 0 to 1
    int filesCompleted = 0, filesTotal = 0;  // downloading
    std::string modelName;  // compiling: "Preprocessor", "Encoder", "Decoder", "JointDecision"
};
using LoadProgressCallback = std::function<void(const LoadProgress&)>;

struct LoadOptions {
    ModelVersion version = ModelVersion::V3;
    EncoderPrecision precision = EncoderPrecision::Int8;
    // Int8: keep the quantised weights in the folder so later loads skip the
    // float32 file, then drop that file unless keepFloatWeights.
    bool cacheQuantized = true;
    bool keepFloatWeights = false;
    // Fetches files that are missing; empty: a missing file fails the load.
    FileDownloader downloader;
    int threads = 0;  // for preparing the weights; 0: every hardware thread
};

class LoadedModels;

// Reads and prepares the models of `folder`. The callback may be called from
// any thread of the load.
std::shared_ptr<const LoadedModels> loadModels(const std::filesystem::path& folder, const LoadOptions& options = {},
                                               const LoadProgressCallback& progress = {});

struct RecognizerConfig {
    int threads = 0;  // 0: every hardware thread
};
RecognizerConfig defaultConfiguration();

// The prediction network's memory during one transcription.
class DecoderState {
public:
    DecoderState();
    ~DecoderState();
    DecoderState(DecoderState&&) noexcept;
    DecoderState& operator=(DecoderState&&) noexcept;
    int layers() const;

private:
    friend class Recognizer;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct TokenTiming {
    int id = 0;
    std::string piece;
    double start = 0;  // seconds
    double duration = 0;  // seconds
};

struct TranscriptionResult {
    std::string text;
    std::vector<TokenTiming> tokens;
    double audioSeconds = 0;
};

class Recognizer {
public:
    explicit Recognizer(const RecognizerConfig& config = defaultConfiguration());
    ~Recognizer();
    Recognizer(const Recognizer&) = delete;
    Recognizer& operator=(const Recognizer&) = delete;

    // Takes the models and warms them up with one pass over a short silence.
    void initialize(std::shared_ptr<const LoadedModels> models);
    bool isInitialized() const;

    // A fresh state for a prediction network of `layers` layers; fails when
    // not initialised or when the model has another number of layers.
    DecoderState makeDecoderState(int layers) const;

    // Transcribes 16 kHz mono samples. Thread-safe: concurrent calls run one
    // after the other.
    TranscriptionResult transcribe(std::span<const float> samples, DecoderState& state);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velto::platform::speech
