#include "config.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "errors.h"

namespace velto::platform::speech {

namespace {

using nlohmann::json;

// The node at a dotted path, a JSON null included; nullptr when absent.
const json* lookup(const json& root, const std::string& path) {
    const json* node = &root;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto dot = path.find('.', start);
        const std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!node->is_object() || !node->contains(key)) return nullptr;
        node = &(*node)[key];
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return node;
}

// The node at a dotted path; nullptr when absent or null.
const json* find(const json& root, const std::string& path) {
    const json* n = lookup(root, path);
    return n && !n->is_null() ? n : nullptr;
}

[[noreturn]] void failInvalid(const std::string& path) {
    failLoading("the setting " + path + " in config.json is not a valid number.");
}

// n as an int when it is a whole number within [min, max], checked before
// any conversion (a value past int's range would otherwise wrap).
std::optional<int> integerIn(const json& n, long long min, long long max) {
    if (!n.is_number_integer()) return std::nullopt;
    // Unsigned values past int64's range would wrap in get<int64_t>().
    if (n.is_number_unsigned() && n.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) return std::nullopt;
    const auto v = n.get<std::int64_t>();
    if (v < min || v > max) return std::nullopt;
    return static_cast<int>(v);
}

const json& need(const json& root, const std::string& path) {
    const json* n = find(root, path);
    if (!n) failLoading("config.json lacks the setting " + path + ".");
    return *n;
}

// Widths and counts of a model; the real ones are a few thousand at most.
constexpr long long kMaxSetting = 1'000'000;
// Bound of a product of settings that becomes a layer's width or a weight's
// row count.
constexpr long long kMaxWidth = 1 << 20;

int needInt(const json& root, const std::string& path, int min = 1) {
    const auto v = integerIn(need(root, path), min, kMaxSetting);
    if (!v) failInvalid(path);
    return *v;
}

// a × b as an int when it stays within kMaxWidth (both at most kMaxSetting,
// so the product cannot overflow 64 bits).
int checkedProduct(int a, int b, const std::string& what) {
    const long long p = static_cast<long long>(a) * b;
    if (p > kMaxWidth) failLoading(what + " in config.json gives a layer width beyond any supported model.");
    return static_cast<int>(p);
}

// A duration in seconds as a whole number of samples, checked before the
// conversion (a value beyond int's range is undefined there).
int needSamples(const json& root, const std::string& path, int rate) {
    const json& n = need(root, path);
    if (!n.is_number()) failLoading("the setting " + path + " in config.json is not a number.");
    const double samples = n.get<double>() * rate;
    if (!std::isfinite(samples) || samples < 0 || samples > static_cast<double>(kMaxSetting)) failInvalid(path);
    return static_cast<int>(samples);
}

double needNumber(const json& root, const std::string& path) {
    const json& n = need(root, path);
    if (!n.is_number()) failLoading("the setting " + path + " in config.json is not a number.");
    return n.get<double>();
}

bool needBool(const json& root, const std::string& path) {
    const json& n = need(root, path);
    if (!n.is_boolean()) failLoading("the setting " + path + " in config.json is not true or false.");
    return n.get<bool>();
}

void expectText(const json& root, const std::string& path, const std::string& want) {
    const json* n = find(root, path);
    if (!n) return;  // the one supported choice is the default
    if (!n->is_string() || n->get<std::string>() != want)
        failLoading("the setting " + path + " in config.json names an unsupported choice (expected " + want + ").");
}

// A true-or-false setting that only one value of is supported; absent means that value.
void expectBool(const json& root, const std::string& path, bool want) {
    const json* n = find(root, path);
    if (n && (!n->is_boolean() || n->get<bool>() != want))
        failLoading("the setting " + path + " in config.json names an unsupported choice (expected " +
                    (want ? "true" : "false") + ").");
}

}  // namespace

ModelConfig parseConfig(const std::string& text) {
    json root;
    try {
        root = json::parse(text);
    } catch (const std::exception&) {
        failLoading("config.json is not valid JSON.");
    }
    if (!root.is_object()) failLoading("config.json is not a JSON object.");

    ModelConfig c;
    auto& mel = c.mel;
    mel.sampleRate = needInt(root, "preprocessor.sample_rate");
    if (mel.sampleRate != 16000) failLoading("only 16 kHz models are supported.");
    mel.windowLength = needSamples(root, "preprocessor.window_size", mel.sampleRate);
    mel.hop = needSamples(root, "preprocessor.window_stride", mel.sampleRate);
    mel.nFft = needInt(root, "preprocessor.n_fft");
    mel.features = needInt(root, "preprocessor.features");
    if (mel.nFft < 2 || (mel.nFft & (mel.nFft - 1)) || mel.windowLength < 2 || mel.windowLength > mel.nFft ||
        mel.hop < 1)
        failLoading("the preprocessor's window settings in config.json are not supported.");
    expectText(root, "preprocessor.window", "hann");
    expectText(root, "preprocessor.normalize", "per_feature");
    // Absent: the training default; null: no pre-emphasis at all.
    if (const json* p = lookup(root, "preprocessor.preemph")) {
        mel.preemphasis = p->is_null() ? 0.0 : needNumber(root, "preprocessor.preemph");
        if (!(mel.preemphasis >= 0.0 && mel.preemphasis <= 1.0)) failInvalid("preprocessor.preemph");
    }
    if (find(root, "preprocessor.mag_power")) {
        mel.magPower = needNumber(root, "preprocessor.mag_power");
        if (!(mel.magPower > 0.0 && mel.magPower <= 4.0)) failInvalid("preprocessor.mag_power");
    }

    auto& e = c.encoder;
    e.featIn = needInt(root, "encoder.feat_in");
    if (e.featIn != mel.features) failLoading("encoder.feat_in differs from preprocessor.features.");
    e.layers = needInt(root, "encoder.n_layers");
    e.dModel = needInt(root, "encoder.d_model");
    e.heads = needInt(root, "encoder.n_heads");
    if (e.dModel % e.heads || (e.dModel / e.heads) % 2 || e.dModel % 2)
        failLoading("encoder.d_model is not a multiple of twice encoder.n_heads.");
    e.ffExpansion = needInt(root, "encoder.ff_expansion_factor");
    expectText(root, "encoder.subsampling", "dw_striding");
    e.subsamplingFactor = needInt(root, "encoder.subsampling_factor");
    if (e.subsamplingFactor != 8) failLoading("only a subsampling factor of 8 is supported.");
    e.subsamplingChannels = needInt(root, "encoder.subsampling_conv_channels");
    expectText(root, "encoder.self_attention_model", "rel_pos");
    checkedProduct(e.dModel, e.ffExpansion, "encoder.d_model times encoder.ff_expansion_factor");
    checkedProduct(e.subsamplingChannels, (mel.features + 7) / 8, "encoder.subsampling_conv_channels");
    expectBool(root, "encoder.causal_downsampling", false);
    e.convKernel = needInt(root, "encoder.conv_kernel_size");
    if (e.convKernel % 2 == 0) failLoading("encoder.conv_kernel_size must be odd.");
    e.xscaling = needBool(root, "encoder.xscaling");
    if (find(root, "encoder.use_bias")) e.useBias = needBool(root, "encoder.use_bias");
    if (const json* u = find(root, "encoder.untie_biases"); u && u->is_boolean() && !u->get<bool>())
        failLoading("shared attention position biases are not supported.");

    c.vocabSize = needInt(root, "decoder.vocab_size");
    c.predHidden = needInt(root, "decoder.prednet.pred_hidden");
    c.predLayers = needInt(root, "decoder.prednet.pred_rnn_layers");
    expectBool(root, "decoder.blank_as_pad", true);
    // -1 (or absent): the LSTM is as wide as the prediction network.
    if (const json* r = find(root, "decoder.prednet.rnn_hidden_size");
        r && integerIn(*r, -1, -1) != -1 && integerIn(*r, 1, kMaxSetting) != c.predHidden)
        failLoading(
            "the setting decoder.prednet.rnn_hidden_size in config.json differs from pred_hidden, which is "
            "not supported.");
    c.jointHidden = needInt(root, "joint.jointnet.joint_hidden");
    expectText(root, "joint.jointnet.activation", "relu");

    const json& vocab = need(root, "joint.vocabulary");
    if (!vocab.is_array()) failLoading("joint.vocabulary in config.json is not a list.");
    for (const auto& v : vocab) {
        if (!v.is_string()) failLoading("joint.vocabulary in config.json holds a value that is not text.");
        c.vocabulary.push_back(v.get<std::string>());
    }
    if (static_cast<int>(c.vocabulary.size()) != c.vocabSize)
        failLoading("joint.vocabulary has " + std::to_string(c.vocabulary.size()) +
                    " entries, decoder.vocab_size says " + std::to_string(c.vocabSize) + ".");

    const json* durations = find(root, "decoding.durations");
    if (!durations) durations = find(root, "model_defaults.tdt_durations");
    if (!durations || !durations->is_array() || durations->empty())
        failLoading("config.json lacks the setting decoding.durations.");
    for (const auto& d : *durations) {
        const auto v = integerIn(d, 0, 1000);
        if (!v) failLoading("decoding.durations in config.json holds an invalid duration.");
        c.durations.push_back(*v);
    }
    if (const json* n = find(root, "joint.num_extra_outputs");
        n && integerIn(*n, 0, kMaxSetting) != static_cast<int>(c.durations.size()))
        failLoading("joint.num_extra_outputs does not match the number of durations.");
    if (const json* m = find(root, "decoding.greedy.max_symbols")) {
        const auto v = integerIn(*m, 1, kMaxSetting);
        if (!v) failLoading("decoding.greedy.max_symbols is not valid.");
        c.maxSymbols = *v;
    }
    return c;
}

ModelConfig readConfig(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) failLoading("cannot read " + file.string() + ".");
    std::stringstream ss;
    ss << in.rdbuf();
    return parseConfig(ss.str());
}

}  // namespace velto::platform::speech
