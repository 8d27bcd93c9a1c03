#include "config.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "errors.h"

namespace velto::platform::speech {

namespace {

using nlohmann::json;

const json* find(const json& root, const std::string& path) {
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
    return node->is_null() ? nullptr : node;
}

const json& need(const json& root, const std::string& path) {
    const json* n = find(root, path);
    if (!n) failLoading("config.json lacks the setting " + path + ".");
    return *n;
}

int needInt(const json& root, const std::string& path, int min = 1) {
    const json& n = need(root, path);
    if (!n.is_number_integer() || n.get<long long>() < min || n.get<long long>() > 1'000'000)
        failLoading("the setting " + path + " in config.json is not a valid number.");
    return n.get<int>();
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
    mel.windowLength = static_cast<int>(needNumber(root, "preprocessor.window_size") * mel.sampleRate);
    mel.hop = static_cast<int>(needNumber(root, "preprocessor.window_stride") * mel.sampleRate);
    mel.nFft = needInt(root, "preprocessor.n_fft");
    mel.features = needInt(root, "preprocessor.features");
    if (mel.nFft < 2 || (mel.nFft & (mel.nFft - 1)) || mel.windowLength < 2 || mel.windowLength > mel.nFft ||
        mel.hop < 1)
        failLoading("the preprocessor's window settings in config.json are not supported.");
    expectText(root, "preprocessor.window", "hann");
    expectText(root, "preprocessor.normalize", "per_feature");
    if (const json* p = find(root, "preprocessor.preemph")) mel.preemphasis = p->is_number() ? p->get<double>() : 0.0;
    if (const json* p = find(root, "preprocessor.mag_power"); p && p->is_number()) mel.magPower = p->get<double>();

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
    e.convKernel = needInt(root, "encoder.conv_kernel_size");
    if (e.convKernel % 2 == 0) failLoading("encoder.conv_kernel_size must be odd.");
    e.xscaling = needBool(root, "encoder.xscaling");
    if (find(root, "encoder.use_bias")) e.useBias = needBool(root, "encoder.use_bias");
    if (const json* u = find(root, "encoder.untie_biases"); u && u->is_boolean() && !u->get<bool>())
        failLoading("shared attention position biases are not supported.");

    c.vocabSize = needInt(root, "decoder.vocab_size");
    c.predHidden = needInt(root, "decoder.prednet.pred_hidden");
    c.predLayers = needInt(root, "decoder.prednet.pred_rnn_layers");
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
        if (!d.is_number_integer() || d.get<int>() < 0 || d.get<int>() > 1000)
            failLoading("decoding.durations in config.json holds an invalid duration.");
        c.durations.push_back(d.get<int>());
    }
    if (const json* n = find(root, "joint.num_extra_outputs");
        n && (!n->is_number_integer() || n->get<std::size_t>() != c.durations.size()))
        failLoading("joint.num_extra_outputs does not match the number of durations.");
    if (const json* m = find(root, "decoding.greedy.max_symbols")) {
        if (!m->is_number_integer() || m->get<int>() < 1) failLoading("decoding.greedy.max_symbols is not valid.");
        c.maxSymbols = m->get<int>();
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
