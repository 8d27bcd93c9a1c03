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

bool cpu_has_vnni() { return cpu_has_avx512() && __builtin_cpu_supports("avx512vnni"); }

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

bool cpu_has_amx_int8() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return amx_int8_kernels() && cpu_has_amx() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (d & (1u << 25));
#else
    return false;
#endif
}

// A table with the int8 kernels for this CPU added.
KernelTable with_int8(const KernelTable& base, const Int8Kernels* int8, const Q4Int8Kernels* q4_int8 = nullptr) {
    KernelTable t = base;
    t.int8 = int8;
    t.q4_int8 = q4_int8;
    return t;
}

const KernelTable* scalar_table() {
    static const KernelTable table = with_int8(scalar_kernels(), &scalar_int8_kernels());
    return &table;
}

const KernelTable* avx2_table() {
    static const KernelTable table = with_int8(*avx2_kernels(), avx2_int8_kernels(), avx2_q4_int8_kernels());
    return &table;
}

// AVX-512 without VNNI (the first generation) multiplies bytes the AVX2 way.
const KernelTable* avx512_table() {
    static const KernelTable table = cpu_has_vnni()
                                         ? with_int8(*avx512_kernels(), avx512_int8_kernels(), avx512_q4_int8_kernels())
                                         : with_int8(*avx512_kernels(), avx2_int8_kernels(), avx2_q4_int8_kernels());
    return &table;
}

// The AVX-512 table with the tile kernels for quantised matrix products.
const KernelTable* amx_table() {
    static const KernelTable table = [] {
        KernelTable t = *avx512_table();
        t.name = "amx";
        t.amx = amx_kernels();
        if (cpu_has_amx_int8()) t.int8 = amx_int8_kernels();
        return t;
    }();
    return &table;
}

bool wants(const char* want, const char* name) { return want && std::strcmp(want, name) == 0; }

const KernelTable* pick() {
    const char* want = std::getenv("VELTO_KERNELS");
    if (wants(want, "scalar")) return scalar_table();
    const bool avx2 = avx2_kernels() && cpu_has_avx2();
    const bool avx512 = avx512_kernels() && cpu_has_avx512();
    if (wants(want, "avx2")) return avx2 ? avx2_table() : scalar_table();
    if (!wants(want, "avx512") && avx512 && cpu_has_amx()) return amx_table();
    if (avx512) return avx512_table();
    if (avx2) return avx2_table();
    return scalar_table();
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
    if (n < max) out[n++] = scalar_table();
    if (n < max && avx2_kernels() && cpu_has_avx2()) out[n++] = avx2_table();
    if (n < max && avx512_kernels() && cpu_has_avx512()) out[n++] = avx512_table();
    if (n < max && cpu_has_amx()) out[n++] = amx_table();
    return n;
}

#if !defined(__x86_64__)
const KernelTable* avx2_kernels() { return nullptr; }
const KernelTable* avx512_kernels() { return nullptr; }
const AmxKernels* amx_kernels() { return nullptr; }
const Int8Kernels* avx2_int8_kernels() { return nullptr; }
const Int8Kernels* avx512_int8_kernels() { return nullptr; }
const Int8Kernels* amx_int8_kernels() { return nullptr; }
const Q4Int8Kernels* avx2_q4_int8_kernels() { return nullptr; }
const Q4Int8Kernels* avx512_q4_int8_kernels() { return nullptr; }
#endif

}  // namespace velto::tensor::detail
