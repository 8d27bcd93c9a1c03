// The settings of a Parakeet TDT model, read from its config.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mel.h"

namespace velto::platform::speech {

struct EncoderConfig {
    int featIn = 0, layers = 0, dModel = 0, heads = 0, ffExpansion = 0;
    int subsamplingFactor = 0, subsamplingChannels = 0, convKernel = 0;
    bool xscaling = false;
    std::optional<bool> useBias;  // absent: detected from the tensors
};

struct ModelConfig {
    MelSettings mel;
    EncoderConfig encoder;
    int vocabSize = 0;
    int predHidden = 0, predLayers = 0;
    int jointHidden = 0;
    std::vector<std::string> vocabulary;
    std::vector<int> durations;
    int maxSymbols = 10;
};

// Fails with a loading error naming the missing or unsupported setting.
ModelConfig parseConfig(const std::string& json);
ModelConfig readConfig(const std::filesystem::path& file);

}  // namespace velto::platform::speech
