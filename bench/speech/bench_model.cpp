#include "bench_model.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "model.h"

namespace velto::bench::speech {

namespace {

namespace fs = std::filesystem;

constexpr int kLayers = 24, kD = 1024, kHeads = 8, kFF = 4096, kC = 256, kVocab = 8192, kPred = 640, kJoint = 640;

// Residual-stream channels made outliers, and their factors.
const std::map<int, float> kOutliers{{17, 20.0f},  {211, 26.0f}, {388, 32.0f},
                                     {602, 38.0f}, {790, 44.0f}, {1001, 50.0f}};

enum class Outlier {
    None,
    Rows,  // output channels scaled up by the factor
    Columns,  // input channels scaled down by the square root of the factor
};

struct Tensor {
    std::string name;
    std::vector<std::int64_t> shape;
    float scale;  // uniform in [-scale, scale]
    float offset;  // added (norm gains 1, variances 1)
    Outlier outlier = Outlier::None;
};

std::vector<Tensor> realShapes() {
    std::vector<Tensor> t;
    auto lin = [&](const std::string& n, std::int64_t out, std::int64_t in, bool bias,
                   std::vector<std::int64_t> shape = {}, Outlier outlier = Outlier::None) {
        t.push_back({n + ".weight", shape.empty() ? std::vector<std::int64_t>{out, in} : shape,
                     static_cast<float>(std::sqrt(3.0 / in)), 0, outlier});
        if (bias) t.push_back({n + ".bias", {out}, 0.05f, 0, outlier == Outlier::Rows ? Outlier::Rows : Outlier::None});
    };
    auto norm = [&](const std::string& n, Outlier outlier = Outlier::None) {
        t.push_back({n + ".weight", {kD}, 0.05f, 1, outlier});
        t.push_back({n + ".bias", {kD}, 0.05f, 0, outlier});
    };
    const std::string pre = "encoder.pre_encode.";
    for (int i : {0, 2, 5}) {
        t.push_back({pre + "conv." + std::to_string(i) + ".weight", {kC, 3, 3, 1}, 0.5f, 0});
        t.push_back({pre + "conv." + std::to_string(i) + ".bias", {kC}, 0.05f, 0});
    }
    for (int i : {3, 6}) lin(pre + "conv." + std::to_string(i), kC, kC, true, {kC, 1, 1, kC});
    lin(pre + "out", kD, kC * 16, true, {}, Outlier::Rows);
    for (int l = 0; l < kLayers; ++l) {
        const std::string p = "encoder.layers." + std::to_string(l) + ".";
        for (const char* ff : {"1", "2"}) {
            norm(p + "norm_feed_forward" + ff);
            lin(p + "feed_forward" + ff + ".linear1", kFF, kD, false, {}, Outlier::Columns);
            lin(p + "feed_forward" + ff + ".linear2", kD, kFF, false);
        }
        norm(p + "norm_self_att");
        for (const char* n : {"q", "k", "v"}) lin(p + "self_attn.linear_" + n, kD, kD, false, {}, Outlier::Columns);
        for (const char* n : {"out", "pos"}) lin(p + "self_attn.linear_" + n, kD, kD, false);
        t.push_back({p + "self_attn.pos_bias_u", {kHeads, kD / kHeads}, 0.05f, 0});
        t.push_back({p + "self_attn.pos_bias_v", {kHeads, kD / kHeads}, 0.05f, 0});
        norm(p + "norm_conv");
        lin(p + "conv.pointwise_conv1", 2 * kD, kD, false, {2 * kD, 1, kD}, Outlier::Columns);
        t.push_back({p + "conv.depthwise_conv.weight", {kD, 9, 1}, 0.5f, 0});
        t.push_back({p + "conv.batch_norm.weight", {kD}, 0.05f, 1});
        t.push_back({p + "conv.batch_norm.bias", {kD}, 0.05f, 0});
        t.push_back({p + "conv.batch_norm.running_mean", {kD}, 0.05f, 0});
        t.push_back({p + "conv.batch_norm.running_var", {kD}, 0.05f, 1});
        lin(p + "conv.pointwise_conv2", kD, kD, false, {kD, 1, kD});
        // The last layer's norm is the encoder's output, which the joint reads.
        norm(p + "norm_out", l + 1 < kLayers ? Outlier::Rows : Outlier::None);
    }
    t.push_back({"decoder.prediction.embed.weight", {kVocab + 1, kPred}, 1.0f, 0});
    for (int n = 0; n < 2; ++n) {
        const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(n) + ".";
        t.push_back({p + "Wx", {4 * kPred, kPred}, static_cast<float>(std::sqrt(3.0 / kPred)), 0});
        t.push_back({p + "Wh", {4 * kPred, kPred}, static_cast<float>(std::sqrt(3.0 / kPred)), 0});
        t.push_back({p + "bias", {4 * kPred}, 0.05f, 0});
    }
    lin("joint.enc", kJoint, kD, true);
    lin("joint.pred", kJoint, kPred, true);
    lin("joint.joint_net.2", kVocab + 1 + 5, kJoint, true);
    return t;
}

void writeConfig(const fs::path& folder) {
    nlohmann::json vocab = nlohmann::json::array();
    for (int i = 0; i < kVocab; ++i) vocab.push_back("\xE2\x96\x81w" + std::to_string(i));
    const nlohmann::json c = {
        {"preprocessor",
         {{"sample_rate", 16000},
          {"window_size", 0.025},
          {"window_stride", 0.01},
          {"window", "hann"},
          {"features", 128},
          {"n_fft", 512},
          {"normalize", "per_feature"}}},
        {"encoder",
         {{"feat_in", 128},
          {"n_layers", kLayers},
          {"d_model", kD},
          {"n_heads", kHeads},
          {"ff_expansion_factor", 4},
          {"subsampling", "dw_striding"},
          {"subsampling_factor", 8},
          {"subsampling_conv_channels", kC},
          {"self_attention_model", "rel_pos"},
          {"conv_kernel_size", 9},
          {"xscaling", true},
          {"untie_biases", true}}},
        {"decoder", {{"vocab_size", kVocab}, {"prednet", {{"pred_hidden", kPred}, {"pred_rnn_layers", 2}}}}},
        {"joint",
         {{"vocabulary", vocab},
          {"num_extra_outputs", 5},
          {"jointnet", {{"joint_hidden", kJoint}, {"activation", "relu"}}}}},
        {"decoding", {{"durations", {0, 1, 2, 3, 4}}, {"greedy", {{"max_symbols", 10}}}}},
    };
    std::ofstream(folder / platform::speech::kConfigFile) << c.dump();
}

// Scales the outlier channels of a tensor in place.
void injectOutliers(const Tensor& t, std::vector<float>& v) {
    if (t.outlier == Outlier::None) return;
    const std::int64_t rows = t.shape[0], cols = static_cast<std::int64_t>(v.size()) / rows;
    for (const auto& [channel, factor] : kOutliers) {
        if (t.outlier == Outlier::Rows) {
            for (std::int64_t i = 0; i < cols; ++i) v[static_cast<std::size_t>(channel * cols + i)] *= factor;
        } else {
            for (std::int64_t r = 0; r < rows; ++r)
                v[static_cast<std::size_t>(r * cols + channel)] /= std::sqrt(factor);
        }
    }
}

// Streams random weights of the real shapes into model.safetensors.
void writeWeights(const fs::path& folder, const BenchModelOptions& options) {
    const auto tensors = realShapes();
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    std::uint64_t offset = 0;
    for (const auto& t : tensors) {
        std::uint64_t n = 4;
        for (auto d : t.shape) n *= d;
        header[t.name] = {{"dtype", "F32"}, {"shape", t.shape}, {"data_offsets", {offset, offset + n}}};
        offset += n;
    }
    std::string text = header.dump();
    while ((text.size() + 8) % 8) text.push_back(' ');
    std::FILE* f = std::fopen((folder / platform::speech::kWeightsFile).c_str(), "wb");
    const std::uint64_t len = text.size();
    std::fwrite(&len, 8, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<float> values;
    for (const auto& t : tensors) {
        std::int64_t n = 1;
        for (auto d : t.shape) n *= d;
        values.resize(static_cast<std::size_t>(n));
        for (auto& v : values) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const float u = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
            v = t.offset + t.scale * u;
        }
        if (t.name == "decoder.prediction.embed.weight")  // the blank's row stays zero
            std::fill(values.begin() + static_cast<long>(kVocab) * kPred, values.end(), 0.0f);
        if (options.leanJoint && t.name == "joint.joint_net.2.bias") {
            values[kVocab] += 3.0f;
            values[kVocab + 2] += 3.0f;
        }
        if (options.outliers) injectOutliers(t, values);
        std::fwrite(values.data(), 4, values.size(), f);
    }
    std::fclose(f);
}

}  // namespace

std::vector<int> outlierChannels() {
    std::vector<int> c;
    for (const auto& [channel, factor] : kOutliers) c.push_back(channel);
    return c;
}

void writeBenchModel(const fs::path& folder, const BenchModelOptions& options) {
    fs::create_directories(folder);
    writeConfig(folder);
    writeWeights(folder, options);
}

double linearMultiplyAdds(const platform::speech::EncoderWeights& w, int melFrames) {
    // The subsampling halves time and frequency three times (rounding up).
    const auto half = [](double n) { return std::ceil(n / 2); };
    const double T2 = half(half(melFrames)), F2 = half(half(w.featIn)), T = half(T2), F3 = half(F2);
    const auto macs = [](const platform::speech::Linear& l, double rows) { return double(l.out) * l.in * rows; };
    double n = macs(w.conv3, T2 * F2) + macs(w.conv6, T * F3) + macs(w.proj, T);
    for (const auto& L : w.layers) {
        for (const auto* l : {&L.ff1In, &L.ff1Out, &L.ff2In, &L.ff2Out, &L.q, &L.k, &L.v, &L.out, &L.pw1, &L.pw2})
            n += macs(*l, T);
        n += macs(L.pos, 2 * T - 1);  // one row per relative position
    }
    return n;
}

void forEachLinear(platform::speech::EncoderWeights& w, const std::function<void(platform::speech::Linear&)>& fn) {
    for (auto* l : {&w.conv3, &w.conv6, &w.proj}) fn(*l);
    for (auto& L : w.layers)
        for (auto* l : {&L.ff1In, &L.ff1Out, &L.ff2In, &L.ff2Out, &L.q, &L.k, &L.v, &L.out, &L.pos, &L.pw1, &L.pw2})
            fn(*l);
}

std::shared_ptr<const platform::speech::LoadedModels> variant(
    const platform::speech::LoadedModels& m, const std::function<void(platform::speech::EncoderWeights&)>& edit) {
    auto copy = std::make_shared<platform::speech::LoadedModels>();
    copy->config = m.config;
    copy->precision = m.precision;
    copy->mel = std::make_unique<platform::speech::MelFrontend>(m.config.mel);
    copy->encoder = m.encoder;
    copy->decoder = m.decoder;
    copy->joint = m.joint;
    copy->file = m.file;
    edit(copy->encoder);
    return copy;
}

std::vector<float> benchAudio(double seconds) {
    std::vector<float> x(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t s = 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        x[i] = 0.3f * std::sin(0.05f * i) * std::sin(0.0003f * i) + 0.02f * ((s >> 8) / 16777216.0f - 0.5f);
    }
    return x;
}

}  // namespace velto::bench::speech
