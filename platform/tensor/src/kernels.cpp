#include "kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace velto::tensor::detail {

namespace {

// CPUID leaf 1 directly: clang 14's __builtin_cpu_supports knows no "f16c".
bool cpu_has_f16c() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
}

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && cpu_has_f16c(); }
bool cpu_has_avx512() {
    return cpu_has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

// AMX tiles need the CPU feature and the kernel's permission for this
// process (tile state is large, so Linux hands it out on request only).
bool cpu_has_amx() {
#if defined(__x86_64__)
    static const bool ok = [] {
        if (!amx_kernels() || !cpu_has_avx512()) return false;
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        const bool tile = d & (1u << 24), bf16 = d & (1u << 22);
        constexpr long kReqXcompPerm = 0x1023, kXtileData = 18;
        return tile && bf16 && syscall(SYS_arch_prctl, kReqXcompPerm, kXtileData) == 0;
    }();
    return ok;
#else
    return false;
#endif
}

// The AVX-512 table with the tile kernels for quantised matrix products.
const KernelTable* amx_table() {
    static const KernelTable table = [] {
        KernelTable t = *avx512_kernels();
        t.name = "amx";
        t.amx = amx_kernels();
        return t;
    }();
    return &table;
}

bool wants(const char* want, const char* name) { return want && std::strcmp(want, name) == 0; }

const KernelTable* pick() {
    const char* want = std::getenv("VELTO_KERNELS");
    if (wants(want, "scalar")) return &scalar_kernels();
    const bool avx2 = avx2_kernels() && cpu_has_avx2();
    const bool avx512 = avx512_kernels() && cpu_has_avx512();
    if (wants(want, "avx2")) return avx2 ? avx2_kernels() : &scalar_kernels();
    if (!wants(want, "avx512") && avx512 && cpu_has_amx()) return amx_table();
    if (avx512) return avx512_kernels();
    if (avx2) return avx2_kernels();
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
    if (n < max && cpu_has_amx()) out[n++] = amx_table();
    return n;
}

#if !defined(__x86_64__)
const KernelTable* avx2_kernels() { return nullptr; }
const KernelTable* avx512_kernels() { return nullptr; }
const AmxKernels* amx_kernels() { return nullptr; }
#endif

}  // namespace velto::tensor::detail
