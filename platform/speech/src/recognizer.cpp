#include "velto/platform/speech/recognizer.h"

#include <mutex>

#include "decoder.h"
#include "encoder.h"
#include "model.h"
#include "tokens.h"
#include "velto/platform/error.h"
#include "velto/tensor/dtype.h"

namespace velto::platform::speech {

namespace {

constexpr double kKeptSeconds = 90.0;  // about 90 MB of arrays at most

[[noreturn]] void failRuntime(const std::string& what) { raise(make_error(domain::runtime, 0, what)); }

}  // namespace

struct DecoderState::Impl {
    LstmState lstm;
    int layers = 0;
};

DecoderState::DecoderState() = default;
DecoderState::~DecoderState() = default;
DecoderState::DecoderState(DecoderState&&) noexcept = default;
DecoderState& DecoderState::operator=(DecoderState&&) noexcept = default;
int DecoderState::layers() const { return impl_ ? impl_->layers : 0; }

RecognizerConfig defaultConfiguration() { return {}; }

struct Recognizer::Impl {
    explicit Impl(const RecognizerConfig& c) : pool(c.threads > 0 ? static_cast<std::size_t>(c.threads) : 0) {}
    ThreadPool pool;
    std::mutex run;  // one transcription at a time
    mutable std::mutex mutex;  // guards models
    std::shared_ptr<const LoadedModels> models;
    // A pass's arrays, kept between passes (guarded by run).
    MelFrontend::Buffers melBuffers;
    EncoderBuffers encoderBuffers;
    std::vector<float> projected;

    std::shared_ptr<const LoadedModels> current() const {
        std::lock_guard lock(mutex);
        return models;
    }
};

Recognizer::Recognizer(const RecognizerConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Recognizer::~Recognizer() = default;

void Recognizer::initialize(std::shared_ptr<const LoadedModels> models) {
    if (!models) failRuntime("The recogniser was given no models.");
    {
        std::lock_guard lock(impl_->mutex);
        impl_->models = std::move(models);
    }
    // Warm-up: touches the weights once, so the first dictation is not slow.
    DecoderState state = makeDecoderState(impl_->current()->config.predLayers);
    const std::vector<float> silence(16000, 0.0f);
    transcribe(silence, state);
}

bool Recognizer::isInitialized() const { return impl_->current() != nullptr; }

DecoderState Recognizer::makeDecoderState(int layers) const {
    const auto models = impl_->current();
    if (!models) failRuntime("The speech recogniser is not initialised.");
    if (layers != models->config.predLayers)
        failRuntime("The speech model's decoder has " + std::to_string(models->config.predLayers) + " layers, not " +
                    std::to_string(layers) + ".");
    DecoderState s;
    s.impl_ = std::make_unique<DecoderState::Impl>();
    s.impl_->lstm = freshLstmState(models->decoder);
    s.impl_->layers = layers;
    return s;
}

TranscriptionResult Recognizer::transcribe(std::span<const float> samples, DecoderState& state) {
    std::lock_guard lock(impl_->run);
    const auto m = impl_->current();
    if (!m) failRuntime("The speech recogniser is not initialised.");
    if (!state.impl_ || state.impl_->layers != m->config.predLayers)
        failRuntime("The decoder state does not belong to this speech model.");

    TranscriptionResult result;
    result.audioSeconds = static_cast<double>(samples.size()) / m->config.mel.sampleRate;
    const int L = m->mel->frames(samples.size());
    const int T = subsampledLength(L);
    if (T == 0) return result;
    const std::vector<float>& features = m->mel->compute(samples, &impl_->pool, impl_->melBuffers);
    const std::vector<float>& enc = runEncoder(m->encoder, features, L, impl_->pool, impl_->encoderBuffers);
    // Weights huge enough to overflow the encoder: no token decoded from its output means anything.
    if (!tensor::all_finite(tensor::DType::F32, enc.data(), enc.size()))
        failRuntime("The speech model computed encoder outputs that are not finite.");
    const auto tokens = decodeGreedy(m->joint, m->decoder, m->config.durations, m->config.maxSymbols, enc, T,
                                     state.impl_->lstm, impl_->pool, &impl_->projected);

    const double frameSeconds = 8.0 * m->config.mel.hop / m->config.mel.sampleRate;
    std::vector<int> ids;
    for (const auto& t : tokens) {
        ids.push_back(t.id);
        result.tokens.push_back({t.id, m->config.vocabulary[t.id], t.frame * frameSeconds, t.duration * frameSeconds});
    }
    result.text = detokenize(m->config.vocabulary, ids);
    // Live previews pass over recordings of up to about a minute again and
    // again; the arrays of a longer one are handed back rather than held idle.
    if (result.audioSeconds > kKeptSeconds) {
        impl_->melBuffers = {};
        impl_->encoderBuffers = {};
        impl_->projected = {};
    }
    return result;
}

}  // namespace velto::platform::speech
