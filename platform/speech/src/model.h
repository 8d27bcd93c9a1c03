// A loaded model: configuration, frontend and bound weights, with the files
// and buffers the weights live in.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "config.h"
#include "velto/platform/speech/recognizer.h"
#include "velto/tensor/safetensors.h"
#include "weights.h"

namespace velto::platform::speech {

inline constexpr const char* kConfigFile = "config.json";
inline constexpr const char* kWeightsFile = "model.safetensors";
// The encoder quantised to int8 plus every other weight, written by the first
// int8 load so later loads need not read the float32 file.
inline constexpr const char* kQuantizedFile = "model.int8.safetensors";

class LoadedModels {
public:
    ModelConfig config;
    EncoderPrecision precision = EncoderPrecision::Int8;
    std::unique_ptr<MelFrontend> mel;
    EncoderWeights encoder;
    DecoderWeights decoder;
    JointWeights joint;

    std::shared_ptr<const tensor::SafetensorsFile> file;
    std::deque<std::vector<std::byte>> buffers;  // weights quantised in memory
};

// A weight file is complete when its header reads and its size matches it;
// `format` (when given) must equal the "format" metadata entry.
bool safetensorsComplete(const std::filesystem::path& path, const char* format = nullptr);

}  // namespace velto::platform::speech
