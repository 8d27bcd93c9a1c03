// The one-token products of 4-bit weights and the same over 2 to 4 tokens at
// once (checking drafted tokens), kernel by kernel on one thread: time per
// row block of 64 columns, and each token count beside one token. The kernel
// sets and token counts take turns window by window and each figure is the
// least of its windows, so a drift of a shared machine meets all of them
// alike. Weights of 1 MB stay in the caches (the kernel's own speed); 128 MB
// come from memory.
//
//   velto_q4_products_bench [--windows N] [--cols N]
#include "kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vd = velto::tensor::detail;

int main(int argc, char** argv) {
    int windows = 20;
    std::size_t cols = 2048;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--windows")) windows = std::max(1, std::stoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--cols")) cols = std::max<std::size_t>(64, std::stoul(argv[i + 1]) / 64 * 64);
    }
    const vd::KernelTable* tables[8];
    const std::size_t n_tables = vd::available_kernels(tables, 8);
    constexpr std::size_t kMaxTokens = 4;
    const std::size_t groups = cols / 64;
    std::mt19937 rng(1);
    std::vector<std::int16_t> xq(kMaxTokens * cols);
    for (auto& v : xq) v = std::int16_t(rng());
    std::vector<float> xscale(kMaxTokens * groups, 1e-5f), gsum(kMaxTokens * groups, 0.5f);
    for (const std::size_t bytes : {std::size_t(1) << 20, std::size_t(128) << 20}) {
        const std::size_t rows = bytes / (cols / 2);
        std::vector<std::uint8_t> codes(rows * cols / 2);
        for (auto& c : codes) c = std::uint8_t(rng());
        std::vector<std::uint16_t> scales(rows * groups, 0x3c00), biases(rows * groups, 0xbc00);  // BF16 1 and -1
        const vd::Q4Rows w{codes.data(), cols / 2, scales.data(), biases.data(), vd::kBF16, groups, 64};
        std::vector<float> y(kMaxTokens * rows);
        const double blocks = double(rows) * double(groups);
        const int passes = std::max(1, int(4e6 / blocks));
        std::vector<double> best(n_tables * kMaxTokens, 1e30);
        for (int win = 0; win < windows; ++win) {
            for (std::size_t s = 0; s < n_tables; ++s) {
                const vd::KernelTable& kt = *tables[s];
                for (std::size_t k = 1; k <= kMaxTokens; ++k) {
                    const auto t0 = std::chrono::steady_clock::now();
                    for (int p = 0; p < passes; ++p) {
                        if (k == 1 || !kt.q4_matvec_rows)
                            for (std::size_t t = 0; t < k; ++t)
                                kt.q4_matvec(w, xq.data() + t * cols, xscale.data() + t * groups,
                                             gsum.data() + t * groups, y.data() + t * rows, 0, rows);
                        else kt.q4_matvec_rows(w, xq.data(), xscale.data(), gsum.data(), k, y.data(), rows, 0, rows);
                    }
                    const double s_per_block =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes / blocks;
                    best[s * kMaxTokens + k - 1] = std::min(best[s * kMaxTokens + k - 1], s_per_block);
                }
            }
        }
        std::printf("%zu rows of %zu columns (%.0f MB, %s), 1 thread, the least of %d windows:\n", rows, cols,
                    double(bytes) / (1 << 20), bytes <= (std::size_t(1) << 20) ? "in the caches" : "from memory",
                    windows);
        for (std::size_t s = 0; s < n_tables; ++s) {
            const double one = best[s * kMaxTokens];
            std::printf("  %-10s one token %.2f ns a row block (%.1f GB/s of codes)", tables[s]->name, one * 1e9,
                        32.0 / one / 1e9);
            for (std::size_t k = 2; k <= kMaxTokens; ++k)
                std::printf(", %zu tokens %.2fx", k, best[s * kMaxTokens + k - 1] / one);
            std::printf("\n");
        }
    }
    return 0;
}
