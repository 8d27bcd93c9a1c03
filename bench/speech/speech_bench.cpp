// Real-time factor, load times and peak memory of the recogniser on a model
// of the real shapes (24 layers, d_model 1024, 8192 pieces) with random
// weights, generated into a temporary folder at start and removed at exit.
//
//   build/ci/bench/speech/speech_bench
//
// On a processor with AMX, VELTO_KERNELS=avx512 runs the same with the VNNI
// products instead of the tiles, for a comparison.
//
// VELTO_SPEECH_BENCH_DIR names a folder to generate the model into once and
// keep, so that repeated runs (and profiles) skip the generation.
//
// BM_Encode is the frontend and encoder alone (BM_Transcribe's share before
// the decoder), on the same audio and threads, with the rate of its linear
// layers' multiply-adds (linear_gops, two a multiply-add, over the whole
// pass's time) beside the byte multiply-add peak of the kernel set's prompt
// products (peak_gops: vpmaddubsw on AVX2, vpdpbusd on AVX-512; 0 where it
// has none), measured on the same threads in the same run; BM_EncodeFloatAttention the
// same with the attention's products in floats where the default multiplies
// BF16 (--benchmark_enable_random_interleaving=true with repetitions
// compares the two on a busy machine).
//
// BM_Transcribe's scales argument: 0 the default (activation scales per group
// of 64 columns), 1 one scale per row as before.
//
// Counters: rtf = seconds of compute per second of audio; threads = the
// threads of the pass (the loads use every usable CPU, velto_usable_cpus in
// the report's context, which also names the kernel set, velto_kernels);
// peak_rss_mb = the process's peak resident memory during the benchmark
// (reset before each).
// The load benchmarks include the warm-up pass, which pages the weights in.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "bench_model.h"
#include "machine_peaks.h"
#include "decoder.h"
#include "encoder.h"
#include "model.h"
#include "velto/platform/speech/recognizer.h"
#include "velto/tensor/linalg.h"

namespace fs = std::filesystem;
using namespace velto::platform::speech;
using velto::bench::speech::benchAudio;
using velto::bench::speech::forEachLinear;
using velto::bench::speech::variant;
using velto::bench::speech::writeBenchModel;

namespace {

const char* keptFolder() { return std::getenv("VELTO_SPEECH_BENCH_DIR"); }

fs::path benchFolder() {
    static const fs::path p = keptFolder()
                                  ? fs::path(keptFolder())
                                  : fs::temp_directory_path() / ("velto-speech-bench-" + std::to_string(::getpid()));
    return p;
}

struct Fixture {
    Fixture() {
        if (keptFolder() && fs::exists(benchFolder() / kWeightsFile)) return;
        writeBenchModel(benchFolder(), {});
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

LoadOptions keepingFloats() {
    LoadOptions o;
    o.keepFloatWeights = true;
    return o;
}

std::shared_ptr<const LoadedModels>& cachedModels() {
    static std::shared_ptr<const LoadedModels> m;
    return m;
}

// The bench model, generated and loaded once for the benchmarks that run it.
const std::shared_ptr<const LoadedModels>& benchModels() {
    fixture();
    if (!cachedModels()) cachedModels() = loadModels(benchFolder(), keepingFloats());
    return cachedModels();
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
    const auto& models = benchModels();
    const double seconds = static_cast<double>(state.range(0));
    const int threads =
        state.range(1) ? static_cast<int>(state.range(1)) : static_cast<int>(velto::tensor::usable_cpus());
    // scales 1: the int8 products with one activation scale per row, as before groups.
    const auto scales = state.range(2) ? ActivationScales::Row : ActivationScales::Group;
    Recognizer r(RecognizerConfig{threads});
    r.initialize(variant(*models, [&](EncoderWeights& w) { forEachLinear(w, [&](Linear& l) { l.scales = scales; }); }));
    const auto x = benchAudio(seconds);
    {
        // One pass first, as live previews have made over most of the audio
        // before (the warm-up in initialize is only 1 s long).
        DecoderState s = r.makeDecoderState(2);
        r.transcribe(x, s);
    }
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

void encode(benchmark::State& state, const EncoderWeights& w) {
    const LoadedModels& m = *benchModels();
    const double seconds = static_cast<double>(state.range(0));
    ThreadPool pool(static_cast<std::size_t>(state.range(1)));
    const auto x = benchAudio(seconds);
    const int frames = m.mel->frames(x.size());
    EncoderBuffers buffers;  // kept between passes, as the recogniser keeps them
    runEncoder(w, m.mel->compute(x, &pool), frames, pool, buffers);  // warm-up
    const double peak = velto::bench::byte_peak_gops(velto::tensor::byte_products_name(), pool.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(runEncoder(w, m.mel->compute(x, &pool), frames, pool, buffers).data());
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * seconds,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["threads"] = static_cast<double>(pool.size());
    const double ops =
        2 * velto::bench::speech::linearMultiplyAdds(w, frames) * static_cast<double>(state.iterations());
    state.counters["linear_gops"] = benchmark::Counter(ops / 1e9, benchmark::Counter::kIsRate);
    state.counters["peak_gops"] = peak;
}

void BM_Encode(benchmark::State& state) { encode(state, benchModels()->encoder); }

void BM_EncodeFloatAttention(benchmark::State& state) {
    EncoderWeights w = benchModels()->encoder;
    for (auto& layer : w.layers) layer.attention = AttentionProducts::Float32;
    encode(state, w);
}

// The decoder alone (prediction network, joint and greedy search) over the
// encoder's output for the audio, which is computed once.
void BM_Decode(benchmark::State& state) {
    const LoadedModels& m = *benchModels();
    const double seconds = static_cast<double>(state.range(0));
    ThreadPool pool(static_cast<std::size_t>(state.range(1)));
    const auto x = benchAudio(seconds);
    const int L = m.mel->frames(x.size()), T = subsampledLength(L);
    const auto enc = runEncoder(m.encoder, m.mel->compute(x, &pool), L, pool);
    std::size_t tokens = 0;
    for (auto _ : state) {
        LstmState s = freshLstmState(m.decoder);
        tokens = decodeGreedy(m.joint, m.decoder, m.config.durations, m.config.maxSymbols, enc, T, s, pool).size();
    }
    state.counters["threads"] = static_cast<double>(pool.size());
    state.counters["frames"] = T;
    state.counters["tokens"] = static_cast<double>(tokens);
}

}  // namespace

BENCHMARK(BM_LoadCold)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFromInt8Cache)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Transcribe)
    ->ArgsProduct({{2, 10, 60}, {1, 0}, {0, 1}})
    ->ArgNames({"seconds", "threads", "scales"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// The two halves of a pass, on the audio lengths and threads BM_Transcribe takes.
void halves(benchmark::internal::Benchmark* b) {
    b->ArgsProduct({{2, 10, 60}, {1, 0}})
        ->ArgNames({"seconds", "threads"})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
}

BENCHMARK(BM_Encode)->Apply(halves);
BENCHMARK(BM_EncodeFloatAttention)->Apply(halves);
BENCHMARK(BM_Decode)->Apply(halves);

// The kernel set that ran heads the report, beside the machine's context.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("velto_kernels", velto::tensor::kernel_name());
    benchmark::AddCustomContext("velto_usable_cpus", std::to_string(velto::tensor::usable_cpus()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
