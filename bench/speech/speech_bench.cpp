// Real-time factor, load times and peak memory of the recogniser on a model
// of the real shapes (24 layers, d_model 1024, 8192 pieces) with random
// weights, generated into a temporary folder at start and removed at exit.
//
//   build/ci/bench/speech/speech_bench
//
// VELTO_SPEECH_BENCH_DIR names a folder to generate the model into once and
// keep, so that repeated runs (and profiles) skip the generation.
//
// Counters: rtf = seconds of compute per second of audio; peak_rss_mb = the
// process's peak resident memory during the benchmark (reset before each).
// The load benchmarks include the warm-up pass, which pages the weights in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "model.h"
#include "velto/platform/speech/recognizer.h"

namespace fs = std::filesystem;
using namespace velto::platform::speech;

namespace {

constexpr int kLayers = 24, kD = 1024, kHeads = 8, kFF = 4096, kC = 256, kVocab = 8192, kPred = 640, kJoint = 640;

const char* keptFolder() { return std::getenv("VELTO_SPEECH_BENCH_DIR"); }

fs::path benchFolder() {
    static const fs::path p = keptFolder()
                                  ? fs::path(keptFolder())
                                  : fs::temp_directory_path() / ("velto-speech-bench-" + std::to_string(::getpid()));
    return p;
}

struct Tensor {
    std::string name;
    std::vector<std::int64_t> shape;
    float scale;  // uniform in [-scale, scale]
    float offset;  // added (norm gains 1, variances 1)
};

std::vector<Tensor> realShapes() {
    std::vector<Tensor> t;
    auto lin = [&](const std::string& n, std::int64_t out, std::int64_t in, bool bias,
                   std::vector<std::int64_t> shape = {}) {
        t.push_back({n + ".weight", shape.empty() ? std::vector<std::int64_t>{out, in} : shape,
                     static_cast<float>(std::sqrt(3.0 / in)), 0});
        if (bias) t.push_back({n + ".bias", {out}, 0.05f, 0});
    };
    auto norm = [&](const std::string& n) {
        t.push_back({n + ".weight", {kD}, 0.05f, 1});
        t.push_back({n + ".bias", {kD}, 0.05f, 0});
    };
    const std::string pre = "encoder.pre_encode.";
    for (int i : {0, 2, 5}) {
        t.push_back({pre + "conv." + std::to_string(i) + ".weight", {kC, 3, 3, 1}, 0.5f, 0});
        t.push_back({pre + "conv." + std::to_string(i) + ".bias", {kC}, 0.05f, 0});
    }
    for (int i : {3, 6}) lin(pre + "conv." + std::to_string(i), kC, kC, true, {kC, 1, 1, kC});
    lin(pre + "out", kD, kC * 16, true);
    for (int l = 0; l < kLayers; ++l) {
        const std::string p = "encoder.layers." + std::to_string(l) + ".";
        for (const char* ff : {"1", "2"}) {
            norm(p + "norm_feed_forward" + ff);
            lin(p + "feed_forward" + ff + ".linear1", kFF, kD, false);
            lin(p + "feed_forward" + ff + ".linear2", kD, kFF, false);
        }
        norm(p + "norm_self_att");
        for (const char* n : {"q", "k", "v", "out", "pos"}) lin(p + "self_attn.linear_" + n, kD, kD, false);
        t.push_back({p + "self_attn.pos_bias_u", {kHeads, kD / kHeads}, 0.05f, 0});
        t.push_back({p + "self_attn.pos_bias_v", {kHeads, kD / kHeads}, 0.05f, 0});
        norm(p + "norm_conv");
        lin(p + "conv.pointwise_conv1", 2 * kD, kD, false, {2 * kD, 1, kD});
        t.push_back({p + "conv.depthwise_conv.weight", {kD, 9, 1}, 0.5f, 0});
        t.push_back({p + "conv.batch_norm.weight", {kD}, 0.05f, 1});
        t.push_back({p + "conv.batch_norm.bias", {kD}, 0.05f, 0});
        t.push_back({p + "conv.batch_norm.running_mean", {kD}, 0.05f, 0});
        t.push_back({p + "conv.batch_norm.running_var", {kD}, 0.05f, 1});
        lin(p + "conv.pointwise_conv2", kD, kD, false, {kD, 1, kD});
        norm(p + "norm_out");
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
    std::ofstream(folder / kConfigFile) << c.dump();
}

// Streams random weights of the real shapes into model.safetensors.
void writeWeights(const fs::path& folder) {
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
    std::FILE* f = std::fopen((folder / kWeightsFile).c_str(), "wb");
    const std::uint64_t len = text.size();
    std::fwrite(&len, 8, 1, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::vector<float> chunk(1 << 20);
    for (const auto& t : tensors) {
        std::int64_t n = 1;
        for (auto d : t.shape) n *= d;
        for (std::int64_t done = 0; done < n;) {
            const std::int64_t k = std::min<std::int64_t>(n - done, static_cast<std::int64_t>(chunk.size()));
            for (std::int64_t i = 0; i < k; ++i) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                const float u = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
                chunk[i] = t.offset + t.scale * u;
            }
            if (t.name == "decoder.prediction.embed.weight" && done + k > static_cast<std::int64_t>(kVocab) * kPred)
                std::fill(chunk.begin() + std::max<std::int64_t>(0, kVocab * kPred - done), chunk.begin() + k, 0.0f);
            // Lean the untrained joint towards blanks and short durations, as a
            // trained one is: otherwise the decoder would emit at every step.
            if (t.name == "joint.joint_net.2.bias") {
                chunk[kVocab] += 3.0f;
                chunk[kVocab + 2] += 3.0f;
            }
            std::fwrite(chunk.data(), 4, static_cast<std::size_t>(k), f);
            done += k;
        }
    }
    std::fclose(f);
}

struct Fixture {
    Fixture() {
        if (keptFolder() && fs::exists(benchFolder() / kWeightsFile)) return;
        fs::create_directories(benchFolder());
        writeConfig(benchFolder());
        writeWeights(benchFolder());
    }
    ~Fixture() {
        if (!keptFolder()) fs::remove_all(benchFolder());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

double peakRssMb() { return statusMb("VmHWM:"); }

std::vector<float> audio(double seconds) {
    std::vector<float> x(static_cast<std::size_t>(seconds * 16000));
    std::uint32_t s = 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        x[i] = 0.3f * std::sin(0.05f * i) * std::sin(0.0003f * i) + 0.02f * ((s >> 8) / 16777216.0f - 0.5f);
    }
    return x;
}

LoadOptions keepingFloats() {
    LoadOptions o;
    o.keepFloatWeights = true;
    return o;
}

std::shared_ptr<const LoadedModels>& cachedModels() {
    static std::shared_ptr<const LoadedModels> m;
    return m;
}

void BM_LoadCold(benchmark::State& state) {
    fixture();
    LoadOptions options;
    options.keepFloatWeights = true;
    for (auto _ : state) {
        state.PauseTiming();
        cachedModels().reset();
        fs::remove(benchFolder() / kQuantizedFile);
        resetPeakRss();
        state.ResumeTiming();
        cachedModels() = loadModels(benchFolder(), options);
        Recognizer(RecognizerConfig{}).initialize(cachedModels());
    }
    state.counters["peak_rss_mb"] = peakRssMb();
    state.counters["anon_mb"] = statusMb("RssAnon:");
    state.counters["file_mb"] = statusMb("RssFile:");
}

void BM_LoadFromInt8Cache(benchmark::State& state) {
    fixture();
    if (!fs::exists(benchFolder() / kQuantizedFile)) loadModels(benchFolder(), keepingFloats());
    for (auto _ : state) {
        state.PauseTiming();
        cachedModels().reset();
        resetPeakRss();
        state.ResumeTiming();
        cachedModels() = loadModels(benchFolder());
        Recognizer(RecognizerConfig{}).initialize(cachedModels());
    }
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_Transcribe(benchmark::State& state) {
    fixture();
    if (!cachedModels()) cachedModels() = loadModels(benchFolder(), keepingFloats());
    const double seconds = static_cast<double>(state.range(0));
    const int threads =
        state.range(1) ? static_cast<int>(state.range(1)) : static_cast<int>(std::thread::hardware_concurrency());
    Recognizer r(RecognizerConfig{threads});
    r.initialize(cachedModels());
    const auto x = audio(seconds);
    resetPeakRss();
    std::size_t tokens = 0;
    for (auto _ : state) {
        DecoderState s = r.makeDecoderState(2);
        tokens = r.transcribe(x, s).tokens.size();
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = threads;
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["peak_rss_mb"] = peakRssMb();
}

}  // namespace

BENCHMARK(BM_LoadCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromInt8Cache)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transcribe)
    ->ArgsProduct({{2, 10, 60}, {1, 0}})
    ->ArgNames({"seconds", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
