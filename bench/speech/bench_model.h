// A speech model of the real shapes (24 layers, d_model 1024, 8192 pieces)
// with random weights from a fixed seed, for the benchmarks, and a test
// signal to transcribe.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "model.h"

namespace velto::bench::speech {

struct BenchModelOptions {
    // A few residual-stream channels 20 to 50 times the others' size, as
    // trained transformers carry: the final norm of every layer but the last
    // (and the input projection) scales them up, and the layers that read
    // them have their weights for them scaled down by the square root of the
    // factor.
    bool outliers = false;
    // The joint leaning towards blanks and short durations, as a trained one
    // does; without it every step emits a token and the argmax is a close call.
    bool leanJoint = true;
};

// The residual-stream channels that options.outliers makes outliers.
std::vector<int> outlierChannels();

// Writes config.json and model.safetensors (float32, about 2.4 GB) into folder.
void writeBenchModel(const std::filesystem::path& folder, const BenchModelOptions& options);

// seconds of a deterministic 16 kHz test signal.
std::vector<float> benchAudio(double seconds);

// The multiply-adds of the encoder's linear layers (its int8 products) over
// melFrames frames of features: each layer on the rows the encoder runs it on.
double linearMultiplyAdds(const platform::speech::EncoderWeights& w, int melFrames);

// Calls fn on every linear layer of the encoder.
void forEachLinear(platform::speech::EncoderWeights& w, const std::function<void(platform::speech::Linear&)>& fn);

// A copy of loaded models (sharing their weights, so `m` must outlive it)
// whose encoder `edit` changes.
std::shared_ptr<const platform::speech::LoadedModels> variant(
    const platform::speech::LoadedModels& m, const std::function<void(platform::speech::EncoderWeights&)>& edit);

}  // namespace velto::bench::speech
