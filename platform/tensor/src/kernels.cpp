#include "kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace velto::tensor::detail {

namespace {

bool cpu_has_avx2() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
}
bool cpu_has_avx512() {
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

const KernelTable* pick() {
    const char* want = std::getenv("VELTO_KERNELS");
    const bool force_scalar = want && std::strcmp(want, "scalar") == 0;
    const bool force_avx2 = want && std::strcmp(want, "avx2") == 0;
    if (!force_scalar && !force_avx2 && avx512_kernels() && cpu_has_avx512()) return avx512_kernels();
    if (!force_scalar && avx2_kernels() && cpu_has_avx2()) return avx2_kernels();
    return &scalar_kernels();
}

std::atomic<const KernelTable*> g_override{nullptr};

}  // namespace

const KernelTable& kernels() {
    static const KernelTable* chosen = pick();
    const KernelTable* o = g_override.load(std::memory_order_relaxed);
    return o ? *o : *chosen;
}

void set_kernels(const KernelTable* table) { g_override.store(table); }

std::size_t available_kernels(const KernelTable** out, std::size_t max) {
    std::size_t n = 0;
    if (n < max) out[n++] = &scalar_kernels();
    if (n < max && avx2_kernels() && cpu_has_avx2()) out[n++] = avx2_kernels();
    if (n < max && avx512_kernels() && cpu_has_avx512()) out[n++] = avx512_kernels();
    return n;
}

#if !defined(__x86_64__)
const KernelTable* avx2_kernels() { return nullptr; }
const KernelTable* avx512_kernels() { return nullptr; }
#endif

}  // namespace velto::tensor::detail
