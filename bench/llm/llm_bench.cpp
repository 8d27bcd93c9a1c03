// Generation speed and memory on a randomly initialised model of the exact
// Qwen3-1.7B-4bit shapes (written once into a temporary folder by a child
// process, so its memory does not count). Prints prefill and decode rates,
// time to first token, the first-token time of a prompt that differs from the
// previous one only in its last 60 tokens, and peak resident memory, at one
// thread and at every hardware thread.
//
//   velto_llm_bench [--threads N] [--model DIR] [--decode N]
#include "velto/llm/runtime.h"
#include "velto/llm/testing/tiny_model.h"
#include "velto/tensor/linalg.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace vl = velto::llm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

std::vector<vl::TokenId> random_prompt(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<vl::TokenId> p(n);
    for (auto& t : p) t = vl::TokenId(rng() % 151643);
    return p;
}

void run(const std::shared_ptr<const vl::Model>& model, std::size_t threads, std::size_t decode_tokens) {
    vl::ModelContainer c(model, std::make_shared<vl::testing::NullTokenizer>(), {}, threads);
    const auto prompt = random_prompt(450, 1);
    vl::SeededRandom rng(1);

    // Cold prompt: time to first token is the prefill plus one sampling step.
    c.clear_cache();
    auto t0 = Clock::now();
    c.generate(prompt, {.max_tokens = 1, .temperature = 0.3f}, &rng);
    const double ttft = seconds_since(t0);

    // The same system text with a different dictation: only the last 60 tokens change.
    auto changed = prompt;
    const auto tail = random_prompt(60, 2);
    std::copy(tail.begin(), tail.end(), changed.end() - 60);
    t0 = Clock::now();
    const auto r = c.generate(changed, {.max_tokens = 1, .temperature = 0.3f}, &rng);
    const double ttft_reuse = seconds_since(t0);

    // Decode rate, from the first generated token to the last.
    c.clear_cache();
    Clock::time_point first{}, last{};
    std::size_t n = 0;
    c.generate(prompt, {.max_tokens = decode_tokens, .temperature = 0.3f}, &rng, nullptr, [&](vl::TokenId) {
        last = Clock::now();
        if (n++ == 0) first = last;
    });
    const double decode_rate = double(n - 1) / std::chrono::duration<double>(last - first).count();

    std::printf("threads %zu (%s kernels)\n", threads, velto::tensor::kernel_name());
    std::printf("  prefill 450 tokens: %.3f s = %.1f tokens/s (time to first token)\n", ttft, 450.0 / ttft);
    std::printf("  prompt differing in its last 60 tokens: first token after %.3f s (%zu tokens reused)\n", ttft_reuse,
                r.reused_prompt_tokens);
    std::printf("  decode: %.1f tokens/s over %zu tokens after a 450-token prompt\n", decode_rate, n);
    std::printf("  peak RSS so far: %.0f MB\n", peak_rss_mb());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t threads = 0, decode_tokens = 800;
    fs::path model_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads")) threads = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--model")) model_dir = argv[i + 1];
        if (!std::strcmp(argv[i], "--decode")) decode_tokens = std::stoul(argv[i + 1]);
    }
    bool temporary = false;
    if (model_dir.empty()) {
        model_dir = fs::temp_directory_path() / ("velto_llm_bench_" + std::to_string(::getpid()));
        temporary = true;
        const auto t0 = Clock::now();
        const pid_t child = fork();
        if (child == 0) {
            vl::testing::write_model(model_dir, vl::testing::qwen3_1_7b_shapes());
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "model generation failed\n");
            return 1;
        }
        std::printf("generated a Qwen3-1.7B-shaped 4-bit model in %.1f s (%.0f MB)\n", seconds_since(t0),
                    double(fs::file_size(model_dir / "model.safetensors")) / 1e6);
    }
    {
        const auto t0 = Clock::now();
        std::shared_ptr<const vl::Model> model = vl::Model::load(model_dir);
        std::printf("loaded in %.3f s\n", seconds_since(t0));
        const std::size_t all = std::max(1u, std::thread::hardware_concurrency());
        if (threads) {
            run(model, threads, decode_tokens);
        } else {
            run(model, all, decode_tokens);
            run(model, 1, std::min<std::size_t>(decode_tokens, 64));
        }
    }
    if (temporary) fs::remove_all(model_dir);
    return 0;
}
