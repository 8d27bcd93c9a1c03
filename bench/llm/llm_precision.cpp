// Precision of the language model's prompt paths on a randomly initialised
// model of the exact Qwen3-1.7B-4bit shapes, against the float path, next to
// each path's speed in the same run.
//
//   velto_llm_precision [--threads N] [--model DIR] [--prompts N] [--rounds N]
//
// The reference is the float path: the prompt's products in floats
// (Activations::exact), then 31 greedy steps, each a one-token prompt in
// floats. Every other path runs the same prompt and is then fed the
// reference's greedy tokens one by one through the one-token products (as
// generation runs them), so each row is compared with the reference's row at
// the same position. Over random prompts of 300–450 ids:
// - last prompt row: relative RMS of the logits, rms(path − float) / rms(float),
//   the mean and the largest over the prompts;
// - decode rows: the same over the 16 steps after the prompt, pooled per prompt;
// - top 10: how many of the float path's ten largest logits at the last prompt
//   row are among the path's ten, the smallest over the prompts and the mean;
// - greedy: at how many of the 32 positions (the last prompt row and 31
//   steps) the path's largest logit is the float path's, over all prompts;
// - speed: prefill of a 450-token prompt and the decode after it, each path
//   in turn, in interleaved rounds.
// A random 28-layer model amplifies errors, so the sizes say little about a
// trained model; the paths' order is what the table is for.
#include "generated_model.h"
#include "velto/llm/runtime.h"
#include "velto/tensor/linalg.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vl = velto::llm;
namespace vt = velto::tensor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPositions = 32, kDecodeRows = 16;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Path {
    const char* name;
    enum Kind { reference, one_token, bytes } kind;
    vt::ByteRounding rounding{};
};

struct Errors {
    double last_sum = 0, last_max = 0, decode_sum = 0, decode_max = 0, top_sum = 0;
    std::size_t top_min = 10, greedy = 0, prompts = 0;
};

std::vector<vl::TokenId> random_prompt(std::size_t n, std::mt19937& rng) {
    std::vector<vl::TokenId> p(n);
    for (auto& t : p) t = vl::TokenId(rng() % 151643);
    return p;
}

vl::TokenId argmax(const float* x, std::size_t n) { return vl::TokenId(std::max_element(x, x + n) - x); }

std::vector<std::size_t> top10(const float* x, std::size_t n) {
    std::vector<std::size_t> i(n);
    std::iota(i.begin(), i.end(), 0);
    std::partial_sort(i.begin(), i.begin() + 10, i.end(), [&](std::size_t a, std::size_t b) { return x[a] > x[b]; });
    i.resize(10);
    return i;
}

// Sums of squares of the difference and of the reference.
std::pair<double, double> squares(const float* got, const float* ref, std::size_t n) {
    double d = 0, r = 0;
    for (std::size_t i = 0; i < n; ++i) {
        d += (double(got[i]) - ref[i]) * (double(got[i]) - ref[i]);
        r += double(ref[i]) * ref[i];
    }
    return {d, r};
}

// A byte path's rows for the reference's tokens: the prompt, then the steps.
void byte_rows(const vl::Model& model, const Path& path, std::span<const vl::TokenId> prompt,
               std::span<const vl::TokenId> tokens, std::vector<float>& rows, vt::ThreadPool& pool) {
    const std::size_t V = model.config().vocab_size;
    auto cache = model.make_cache();
    vt::set_byte_rounding(path.rounding);
    model.prefill(prompt, cache, rows.data(), pool, vt::Activations::bytes);
    vt::set_byte_rounding();
    for (std::size_t i = 1; i < kPositions; ++i) model.decode(tokens[i - 1], cache, rows.data() + i * V, pool);
}

void add_errors(Errors& e, const std::vector<float>& got, const std::vector<float>& ref,
                std::span<const vl::TokenId> tokens, std::size_t V) {
    const auto [d0, r0] = squares(got.data(), ref.data(), V);
    const double last = std::sqrt(d0 / r0);
    double dd = 0, rd = 0;
    for (std::size_t i = 1; i <= kDecodeRows; ++i) {
        const auto [d, r] = squares(got.data() + i * V, ref.data() + i * V, V);
        dd += d;
        rd += r;
    }
    const double decode = std::sqrt(dd / rd);
    const auto a = top10(got.data(), V), b = top10(ref.data(), V);
    std::size_t common = 0;
    for (const std::size_t i : a) common += std::count(b.begin(), b.end(), i);
    for (std::size_t i = 0; i < kPositions; ++i) e.greedy += argmax(got.data() + i * V, V) == tokens[i];
    e.last_sum += last;
    e.last_max = std::max(e.last_max, last);
    e.decode_sum += decode;
    e.decode_max = std::max(e.decode_max, decode);
    e.top_sum += double(common);
    e.top_min = std::min(e.top_min, common);
    ++e.prompts;
}

struct Speed {
    std::vector<double> prefill, decode;  // tokens/s, one per round
};

// A 450-token prompt, then `steps` tokens decoded after it.
void measure_speed(const vl::Model& model, const Path& path, std::size_t steps, Speed& s, vt::ThreadPool& pool) {
    std::mt19937 rng(7);
    const auto prompt = random_prompt(450, rng);
    const std::size_t V = model.config().vocab_size;
    std::vector<float> logits(V);
    auto cache = model.make_cache();
    cache.reserve(450 + steps);
    const bool exact = path.kind != Path::bytes;
    vt::set_byte_rounding(path.rounding);
    auto t0 = Clock::now();
    model.prefill(prompt, cache, logits.data(), pool, exact ? vt::Activations::exact : vt::Activations::bytes);
    s.prefill.push_back(450.0 / seconds_since(t0));
    vt::set_byte_rounding();
    t0 = Clock::now();
    for (std::size_t i = 0; i < steps; ++i) {
        const vl::TokenId next = argmax(logits.data(), V);
        if (path.kind == Path::reference)
            model.prefill(std::span<const vl::TokenId>(&next, 1), cache, logits.data(), pool, vt::Activations::exact);
        else model.decode(next, cache, logits.data(), pool);
    }
    s.decode.push_back(double(steps) / seconds_since(t0));
}

std::string rates(const std::vector<double>& r) {
    std::string out;
    char buf[32];
    for (std::size_t i = 0; i < r.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%.1f", i ? " / " : "", r[i]);
        out += buf;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t threads = vt::usable_cpus(), prompts = 16, rounds = 3;
    fs::path model_dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--threads")) threads = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--model")) model_dir = argv[i + 1];
        if (!std::strcmp(argv[i], "--prompts")) prompts = std::stoul(argv[i + 1]);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::stoul(argv[i + 1]);
    }
    std::optional<velto::bench::GeneratedModel> generated;
    if (model_dir.empty()) model_dir = generated.emplace().folder();
    const std::shared_ptr<const vl::Model> model = vl::Model::load(model_dir);
    const std::size_t V = model->config().vocab_size;
    vt::ThreadPool pool(threads);

    const Path paths[] = {
        {"float products (the reference)", Path::reference},
        {"one-token products after the float prompt", Path::one_token},
        {"bytes per 64 columns, exact sums (the former default)", Path::bytes, {64, false}},
        {"bytes per 64 columns, sums of the rounded values", Path::bytes, {64, true}},
        {"bytes per 32 columns, exact sums", Path::bytes, {32, false}},
        {"bytes per 32 columns, sums of the rounded values (the yardstick; the default)", Path::bytes, {32, true}},
    };
    constexpr std::size_t kPaths = std::size(paths);
    const char* bytes = vt::byte_products_name();
    std::printf("%s kernels, prompt bytes multiplied by %s, %zu threads, %zu prompts of 300-450 ids\n",
                vt::kernel_name(), bytes ? bytes : "nothing (floats)", threads, prompts);
    std::fflush(stdout);

    Errors errors[kPaths];
    std::mt19937 rng(2026);
    std::vector<float> ref(kPositions * V), got(kPositions * V);
    for (std::size_t p = 0; p < prompts; ++p) {
        const auto prompt = random_prompt(300 + rng() % 151, rng);
        // The reference's rows and its greedy tokens, one step at a time.
        std::vector<vl::TokenId> tokens(kPositions);
        auto cache = model->make_cache();
        model->prefill(prompt, cache, ref.data(), pool, vt::Activations::exact);
        tokens[0] = argmax(ref.data(), V);
        for (std::size_t i = 1; i < kPositions; ++i) {
            model->prefill(std::span<const vl::TokenId>(&tokens[i - 1], 1), cache, ref.data() + i * V, pool,
                           vt::Activations::exact);
            tokens[i] = argmax(ref.data() + i * V, V);
        }
        // The one-token products after the reference's own prompt.
        cache.truncate(prompt.size());
        std::copy_n(ref.data(), V, got.data());
        for (std::size_t i = 1; i < kPositions; ++i) model->decode(tokens[i - 1], cache, got.data() + i * V, pool);
        add_errors(errors[1], got, ref, tokens, V);
        for (std::size_t k = 2; k < kPaths; ++k) {
            byte_rows(*model, paths[k], prompt, tokens, got, pool);
            add_errors(errors[k], got, ref, tokens, V);
        }
        std::fprintf(stderr, "prompt %zu of %zu (%zu ids)\n", p + 1, prompts, prompt.size());
    }

    Speed speed[kPaths];
    for (std::size_t r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < kPaths; ++k)
            measure_speed(*model, paths[k], paths[k].kind == Path::reference ? 8 : 64, speed[k], pool);
    }

    std::printf(
        "\n| path | last prompt row: rel. RMS mean (largest) | %zu decode rows: rel. RMS mean (largest) | top 10 "
        "(min, mean) | greedy of %zu | prefill 450, tokens/s (rounds) | decode, tokens/s (rounds) |\n",
        kDecodeRows, prompts * kPositions);
    std::printf("|---|---|---|---|---|---|---|\n");
    for (std::size_t k = 0; k < kPaths; ++k) {
        const Errors& e = errors[k];
        const double n = double(std::max<std::size_t>(1, e.prompts));
        if (k == 0 || e.prompts == 0) {
            const std::string greedy = k == 0 ? std::to_string(prompts * kPositions) : "-";
            // The reference decodes by one-token prompts in floats, a path no generation takes.
            const std::string decode =
                rates(speed[k].decode) + (k == 0 ? " (one-token float prompts, not a decode)" : "");
            std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", paths[k].name, k ? "-" : "0", k ? "-" : "0",
                        k ? "-" : "10, 10", greedy.c_str(), rates(speed[k].prefill).c_str(), decode.c_str());
            continue;
        }
        std::printf("| %s | %.2e (%.2e) | %.2e (%.2e) | %zu, %.1f | %zu | %s | %s |\n", paths[k].name, e.last_sum / n,
                    e.last_max, e.decode_sum / n, e.decode_max, e.top_min, e.top_sum / n, e.greedy,
                    rates(speed[k].prefill).c_str(), rates(speed[k].decode).c_str());
    }
    return 0;
}
