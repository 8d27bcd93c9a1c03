// Generation speed and memory on a randomly initialised model of the exact
// Qwen3-1.7B-4bit shapes (written once into a temporary folder by a child
// process, so its memory does not count). Prints prefill and decode rates,
// time to first token, the first-token time of a prompt that differs from the
// previous one only in its last 60 tokens, and peak resident memory, at one
// thread and at every hardware thread; beside them the machine's measured read
// bandwidth and multiply-add peak, and what share of each the rates reach.
//
// The dictation case runs the real clean-up prompt (the Qwen3 tokenizer's
// chat template) over 20 dictations with their clean answers. A random model
// does not write those answers, so the answer is forced: every pass is the
// one a model that answers exactly the clean text would run, on the real
// shapes, so the times are real. Token by token is the headline. With
// drafting, a draft counts as kept whenever it is the next clean token, while
// the runtime keeps one with the model's own probability (at temperature
// 0.3): that figure is an upper bound, a model certain of the clean text.
// Each draw is made on the pool, as generation makes it.
//
//   velto_llm_bench [--threads N] [--model DIR] [--decode N] [--draft N] [--dictation-only 1]
#include "cleanup_run.h"
#include "generated_model.h"
#include "machine_peaks.h"
#include "velto/llm/runtime.h"
#include "velto/tensor/linalg.h"
#include "velto/tensor/safetensors.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace vl = velto::llm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The load's check that the weights are finite, as the loader runs it: every
// float tensor (norms, scales, biases) in parallel, here over the files'
// mapped pages, timed on a second pass so page faults do not count. Before
// the load, so the pages are gone again when the peak memory of the runs is taken.
double time_finite_check(const fs::path& folder) {
    namespace vt = velto::tensor;
    std::vector<std::shared_ptr<const vt::SafetensorsFile>> files;
    std::vector<const vt::TensorView*> floats;
    std::size_t bytes = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() != ".safetensors") continue;
        files.push_back(vt::SafetensorsFile::open(e.path()));
        for (const auto& [name, t] : files.back()->tensors())
            if (t.dtype != vt::DType::U32) {
                floats.push_back(&t);
                bytes += t.nbytes;
            }
    }
    vt::ThreadPool pool(std::min<std::size_t>(8, vt::usable_cpus()));
    double seconds = 0;
    const vt::TensorView* bad = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        const auto t0 = Clock::now();
        bad = vt::first_not_finite(floats, pool);
        seconds = seconds_since(t0);
    }
    std::printf("finite check of the float tensors (%.0f MB, %s, %zu threads): %.1f ms\n", double(bytes) / 1e6,
                bad ? "NOT FINITE" : "all finite", pool.size(), seconds * 1e3);
    return seconds;
}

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

struct Shares {
    double bandwidth_gbs = 0, peak_gflops = 0;
};

// Weights read for one decoded token (every layer's matrices and the output
// head, 4-bit codes plus a scale and a bias per 64), and the prompt's
// multiply-adds per token (the layers' matrices; attention is left out). The
// cache it reads per position it attends to is the cache's own count.
double bytes_per_token(const vl::ModelConfig& c) {
    const double H = double(c.hidden_size), Q = double(c.num_heads * c.head_dim),
                 K = double(c.num_kv_heads * c.head_dim);
    const double layer = H * Q * 2 + H * K * 2 + 3 * H * double(c.intermediate_size);
    return (double(c.num_layers) * layer + double(c.vocab_size) * H) * (0.5 + 4.0 / 64.0);
}
double flops_per_prompt_token(const vl::ModelConfig& c) {
    const double H = double(c.hidden_size), Q = double(c.num_heads * c.head_dim),
                 K = double(c.num_kv_heads * c.head_dim);
    return 2.0 * double(c.num_layers) * (H * Q * 2 + H * K * 2 + 3 * H * double(c.intermediate_size));
}

void run(const std::shared_ptr<const vl::Model>& model, std::size_t threads, std::size_t decode_tokens,
         const Shares& shares, velto::bench::BandwidthProbe& probe) {
    vl::ModelContainer c(model, std::make_shared<vl::testing::NullTokenizer>(), {}, threads);
    const auto prompt = random_prompt(450, 1);
    vl::SeededRandom rng(1);

    // Cold prompt: time to first token is the prefill plus one sampling step.
    c.clear_cache();
    auto t0 = Clock::now();
    c.generate(prompt, {.max_tokens = 1, .temperature = 0.3f, .draft_tokens = 0}, &rng);
    const double ttft = seconds_since(t0);

    // The same system text with a different dictation: only the last 60 tokens change.
    auto changed = prompt;
    const auto tail = random_prompt(60, 2);
    std::copy(tail.begin(), tail.end(), changed.end() - 60);
    t0 = Clock::now();
    const auto r = c.generate(changed, {.max_tokens = 1, .temperature = 0.3f, .draft_tokens = 0}, &rng);
    const double ttft_reuse = seconds_since(t0);

    // Decode rate without drafting, from the first generated token to the
    // last. A shared host's bandwidth drifts within a run: it is read every
    // 100 tokens (the reading's time left out), and the limit is what the
    // highest reading would give, the most the host was seen to allow.
    const double weights = bytes_per_token(model->config()),
                 per_position = double(model->make_cache().bytes_per_position());
    c.clear_cache();
    std::vector<double> readings{probe.read(threads)};
    double decode_seconds = 0, bytes_read = 0;
    Clock::time_point from{};
    std::size_t n = 0, stretch = 0;
    const auto close_stretch = [&] {
        decode_seconds += seconds_since(from);
        readings.push_back(probe.read(threads));
        // Its tokens attend to 450 + n - stretch … 450 + n - 1 positions: on average half-way.
        const double cache = per_position * (450.0 + double(n) - double(stretch + 1) / 2.0);
        bytes_read += double(stretch) * (weights + cache);
        stretch = 0;
        from = Clock::now();
    };
    c.generate(prompt, {.max_tokens = decode_tokens, .temperature = 0.3f, .draft_tokens = 0}, &rng, nullptr,
               [&](vl::TokenId) {
                   if (n++ == 0) {
                       from = Clock::now();
                       return;
                   }
                   if (++stretch == 100) close_stretch();
               });
    if (stretch > 0) close_stretch();
    double bandwidth = 0;
    for (const double r : readings) bandwidth += r / double(readings.size());
    const auto [lowest, highest] = std::minmax_element(readings.begin(), readings.end());
    const double decode_rate = double(n - 1) / decode_seconds, limit = double(n - 1) * *highest * 1e9 / bytes_read;

    const char* bytes = velto::tensor::byte_products_name();
    std::printf("threads %zu (%s kernels, prompt products in %s)\n", threads, velto::tensor::kernel_name(),
                bytes ? bytes : "floats");
    std::printf("  prefill 450 tokens: %.3f s = %.1f tokens/s (time to first token)", ttft, 450.0 / ttft);
    if (shares.peak_gflops > 0)
        std::printf(", %.0f %% of the %.0f %s/s multiply-add peak",
                    100.0 * 450.0 / ttft * flops_per_prompt_token(model->config()) / 1e9 / shares.peak_gflops,
                    shares.peak_gflops, bytes ? "GOP" : "GFLOP");
    std::printf("\n");
    std::printf("  prompt differing in its last 60 tokens: first token after %.3f s (%zu tokens reused)\n", ttft_reuse,
                r.reused_prompt_tokens);
    const double cache = per_position * (450.0 + double(n - 1) / 2.0);
    std::printf(
        "  decode: %.1f tokens/s over %zu tokens after a 450-token prompt, %.0f %% of the bandwidth limit "
        "(%.1f tokens/s from %.0f MB of weights and %.0f MB of cache a token on average at the highest of %zu "
        "readings between stretches of 100 tokens, %.1f GB/s; lowest %.1f, mean %.1f)\n",
        decode_rate, n, 100.0 * decode_rate / limit, limit, weights / 1e6, cache / 1e6, readings.size(), *highest,
        *lowest, bandwidth);
    std::printf("  peak RSS so far: %.0f MB\n", peak_rss_mb());
    std::fflush(stdout);
}

void dictation_case(const std::shared_ptr<const vl::Model>& model, std::size_t threads, std::size_t draft) {
    const velto::bench::CleanupPrompt cleanup(VELTO_QWEN3_DIR);
    velto::tensor::ThreadPool pool(threads);
    auto cache = model->make_cache();
    const auto warm_prompt = cleanup.render("");
    std::vector<float> unused(model->config().vocab_size);
    auto t0 = Clock::now();
    model->prefill(warm_prompt, cache, unused.data(), pool);
    const double warm_time = seconds_since(t0);

    velto::bench::DictationRun sum;
    std::size_t prompt_tokens = 0, n = 0;
    double cold_first = 0;
    for (const auto& d : velto::bench::read_dictations(VELTO_LLM_DICTATIONS)) {
        const auto prompt = cleanup.render(d.transcript);
        const auto answer = cleanup.answer(d.clean);
        const auto r = velto::bench::run_dictation(*model, cache, warm_prompt.size(), prompt, answer, draft, pool);
        if (n == 0) {
            // The first dictation of today's build: no warm prefix.
            auto cold = model->make_cache();
            t0 = Clock::now();
            model->prefill(prompt, cold, unused.data(), pool);
            cold_first = seconds_since(t0);
        }
        prompt_tokens += prompt.size();
        sum += r;
        ++n;
    }
    const double k = double(n);
    std::printf(
        "dictation case, threads %zu (%s kernels): %zu dictations, prompts of %.0f tokens on average "
        "(instructions %zu tokens, warmed in %.3f s), answers of %.1f tokens\n",
        threads, velto::tensor::kernel_name(), n, double(prompt_tokens) / k, warm_prompt.size(), warm_time,
        double(sum.answer_tokens) / k);
    std::printf("  first token after the warm prefix: %.3f s (the first dictation without one: %.3f s)\n",
                sum.first_token / k, cold_first);
    std::printf("  decode token by token: %.1f tokens/s\n", double(sum.answer_tokens) / sum.plain);
    std::printf("  whole clean-up token by token: %.3f s (the first dictation, without a warm prefix: %.3f s)\n",
                (sum.first_token + sum.plain) / k, cold_first + sum.plain / k);
    std::printf(
        "  upper bound with drafting (up to %zu), every matching draft kept: %.1f tokens/s, whole clean-up %.3f s; "
        "%.0f %% of %zu drafted tokens match the clean answer (the runtime keeps a draft with the model's own "
        "probability)\n",
        draft, double(sum.answer_tokens) / sum.drafted, (sum.first_token + sum.drafted) / k,
        100.0 * double(sum.accepted_tokens) / double(std::max<std::size_t>(1, sum.drafted_tokens)), sum.drafted_tokens);
    std::printf("  peak RSS so far: %.0f MB\n", peak_rss_mb());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t threads = 0, decode_tokens = 800, draft = 1;  // the dictation case's drafts a pass
    bool dictation_only = false;
    fs::path model_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads")) threads = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--model")) model_dir = argv[i + 1];
        if (!std::strcmp(argv[i], "--decode")) decode_tokens = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--draft")) draft = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--dictation-only")) dictation_only = std::stoul(argv[i + 1]) != 0;
    }
    const std::size_t all = velto::tensor::usable_cpus();
    std::optional<velto::bench::BandwidthProbe> probe;
    if (!dictation_only) probe.emplace(threads ? threads : all, velto::tensor::kernel_name());
    std::optional<velto::bench::GeneratedModel> generated;
    if (model_dir.empty()) model_dir = generated.emplace().folder();
    const double finite_check = time_finite_check(model_dir);
    {
        const auto t0 = Clock::now();
        std::shared_ptr<const vl::Model> model = vl::Model::load(model_dir);
        std::printf("loaded in %.3f s\n", seconds_since(t0));
        std::printf("the finite check is %.1f%% of the load\n", 100.0 * finite_check / seconds_since(t0));
        const auto measure = [&](std::size_t n) {
            const char* bytes = velto::tensor::byte_products_name();
            // A single short reading on a shared host falls well below what
            // it allows at its best: the highest of a few, as the bandwidth
            // limit takes the highest of its readings.
            constexpr int kPeakReadings = 5;
            Shares s{probe->read(n, 20), 0};
            for (int i = 0; i < kPeakReadings; ++i)
                s.peak_gflops =
                    std::max(s.peak_gflops, bytes ? velto::bench::byte_peak_gops(bytes, n)
                                                  : velto::bench::fma_peak_gflops(velto::tensor::kernel_name(), n));
            const auto rate = velto::bench::cycle_rate(bytes, velto::tensor::kernel_name());
            std::printf(
                "machine, %zu threads: read bandwidth %.1f GB/s, %s multiply-add peak %.0f %s/s (highest of %d "
                "readings; a thread runs %.2f %s a cycle at %.2f GHz)\n",
                n, s.bandwidth_gbs, bytes ? bytes : velto::tensor::kernel_name(), s.peak_gflops,
                bytes ? "GOP" : "GFLOP", kPeakReadings, rate.per_cycle, rate.instruction, rate.ghz);
            return s;
        };
        if (dictation_only) {
            dictation_case(model, threads ? threads : all, draft);
        } else if (threads) {
            run(model, threads, decode_tokens, measure(threads), *probe);
            dictation_case(model, threads, draft);
        } else {
            run(model, all, decode_tokens, measure(all), *probe);
            dictation_case(model, all, draft);
            run(model, 1, std::min<std::size_t>(decode_tokens, 64), measure(1), *probe);
        }
    }
    return 0;
}
