// Capture conversion cost per second of audio, and the download sampler's
// folder walk.
#include "velto/engine/model_cache.h"
#include "velto/platform/audio/resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace {

// One second of input in 4096-frame chunks, as the capture delivers it.
void BM_ResampleOneSecond(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    std::vector<float> in(static_cast<std::size_t>(rate * channels));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    velto::platform::audio::Resampler r(rate, channels);
    std::vector<float> out;
    out.reserve(20000);
    const std::size_t chunk = 4096 * static_cast<std::size_t>(channels);
    for (auto _ : state) {
        out.clear();
        for (std::size_t i = 0; i < in.size(); i += chunk)
            r.process(std::span<const float>(in).subspan(i, std::min(chunk, in.size() - i)), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel("per second of audio");
}
BENCHMARK(BM_ResampleOneSecond)->Args({48000, 2})->Args({44100, 1})->Args({96000, 2})->Unit(benchmark::kMicrosecond);

// A hub-like folder: 2,000 files in blobs and links to them in a snapshot.
void BM_AllocatedSize(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("velto-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "blobs");
    fs::create_directories(root / "snapshots/s");
    for (int i = 0; i < 2000; ++i) {
        const auto blob = root / "blobs" / std::to_string(i);
        std::ofstream(blob) << "x";
        fs::create_symlink(blob, root / "snapshots/s" / std::to_string(i));
    }
    for (auto _ : state) benchmark::DoNotOptimize(velto::engine::allocatedSize(root));
    fs::remove_all(root);
}
BENCHMARK(BM_AllocatedSize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
