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

// CPUID leaf 7, sub-leaf 1, EAX bit 4 (GCC 12's __builtin_cpu_supports knows no "avxvnni").
bool cpu_has_avx_vnni() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return cpu_has_avx2() && __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 4));
#else
    return false;
#endif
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

bool cpu_has_amx_int8() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return amx_int8_kernels() && cpu_has_amx() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (d & (1u << 25));
#else
    return false;
#endif
}

// CPUID leaf 7, sub-leaf 1, EAX bit 5.
bool cpu_has_bf16() {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    return cpu_has_avx512() && __get_cpuid_count(7, 1, &a, &b, &c, &d) && (a & (1u << 5));
#else
    return false;
#endif
}

CpuSets this_cpu() {
    CpuSets cpu;
    cpu.avx2 = avx2_kernels() && cpu_has_avx2();
    cpu.avx512 = avx512_kernels() && cpu_has_avx512();
    cpu.vnni = avx512_int8_kernels() && cpu_has_vnni();
    cpu.amx = cpu_has_amx();
    cpu.amx_int8 = cpu_has_amx_int8();
    cpu.bf16 = avx512_bf16_kernels() && cpu_has_bf16();
    cpu.avx_vnni = avxvnni_int8_kernels() && cpu_has_avx_vnni();
    return cpu;
}

const Int8Kernels* int8_kernels(Int8Set set) {
    switch (set) {
    case Int8Set::amx: return amx_int8_kernels();
    case Int8Set::avx512_vnni: return avx512_int8_kernels();
    case Int8Set::avx2_vnni: return avxvnni_int8_kernels();
    case Int8Set::avx2: return avx2_int8_kernels();
    case Int8Set::scalar: break;
    }
    return &scalar_int8_kernels();
}

const Q4Int8Kernels* byte_kernels(ByteSet set) {
    switch (set) {
    case ByteSet::avx512_vnni: return avx512_q4_int8_kernels();
    case ByteSet::avx512: return avx512bw_q4_int8_kernels();
    case ByteSet::avx2_vnni: return avxvnni_q4_int8_kernels();
    case ByteSet::avx2: return avx2_q4_int8_kernels();
    case ByteSet::none: break;
    }
    return nullptr;
}

const ExpKernels* exp_kernels(KernelSet set) {
    switch (set) {
    case KernelSet::amx:
    case KernelSet::avx512: return avx512_exp_kernels();
    case KernelSet::avx2_vnni:
    case KernelSet::avx2: return avx2_exp_kernels();
    case KernelSet::scalar: break;
    }
    return &scalar_exp_kernels();
}

// A table with the int8, byte-product and exp kernels `want` gives on this CPU.
KernelTable with_int8(const KernelTable& base, const char* want) {
    const KernelChoice c = choose_kernels(want, this_cpu());
    KernelTable t = base;
    t.int8 = int8_kernels(c.int8);
    t.q4_int8 = byte_kernels(c.bytes);
    t.exp = exp_kernels(c.set);
    t.bf16 = c.bf16 ? avx512_bf16_kernels() : nullptr;
    return t;
}

const KernelTable* scalar_table() {
    static const KernelTable table = with_int8(scalar_kernels(), "scalar");
    return &table;
}

const KernelTable* avx2_table() {
    static const KernelTable table = with_int8(*avx2_kernels(), "avx2");
    return &table;
}

// The AVX2 table with the VNNI products of AVX-VNNI.
const KernelTable* avx2_vnni_table() {
    static const KernelTable table = with_int8(*avxvnni_kernels(), "avx2-vnni");
    return &table;
}

const KernelTable* avx512_table() {
    static const KernelTable table = with_int8(*avx512_kernels(), "avx512");
    return &table;
}

const KernelTable* avx512_novnni_table() {
    static const KernelTable table = with_int8(*avx512_kernels(), "avx512-novnni");
    return &table;
}

// The AVX-512 table with the tile kernels for quantised matrix products.
const KernelTable* amx_table() {
    static const KernelTable table = [] {
        KernelTable t = with_int8(*avx512_kernels(), nullptr);
        t.name = "amx";
        t.amx = amx_kernels();
        return t;
    }();
    return &table;
}

const KernelTable* table(KernelSet set) {
    switch (set) {
    case KernelSet::amx: return amx_table();
    case KernelSet::avx512: return avx512_table();
    case KernelSet::avx2_vnni: return avx2_vnni_table();
    case KernelSet::avx2: return avx2_table();
    case KernelSet::scalar: break;
    }
    return scalar_table();
}

// The table of a choice: its set's, or AVX-512 with the VNNI products left out.
const KernelTable* table(const KernelChoice& c) {
    const bool novnni = c.set == KernelSet::avx512 && c.bytes == ByteSet::avx512 && this_cpu().vnni;
    return novnni ? avx512_novnni_table() : table(c.set);
}

std::atomic<const KernelTable*> g_override{nullptr};

}  // namespace

const char* kernel_set_name(KernelSet set) {
    switch (set) {
    case KernelSet::amx: return "amx";
    case KernelSet::avx512: return "avx512";
    case KernelSet::avx2_vnni: return "avx2-vnni";
    case KernelSet::avx2: return "avx2";
    case KernelSet::scalar: break;
    }
    return "scalar";
}

KernelChoice choose_kernels(const char* want, const CpuSets& cpu_in) {
    CpuSets cpu = cpu_in;
    if (want && std::strcmp(want, "avx512-novnni") == 0) {
        cpu.vnni = cpu.amx = cpu.amx_int8 = cpu.bf16 = cpu.avx_vnni = false;
        want = "avx512";
    }
    cpu.avx_vnni &= cpu.avx2;
    // The best set this CPU has, lowered to the one asked for.
    KernelSet set = cpu.amx && cpu.avx512 ? KernelSet::amx
                    : cpu.avx512          ? KernelSet::avx512
                    : cpu.avx_vnni        ? KernelSet::avx2_vnni
                    : cpu.avx2            ? KernelSet::avx2
                                          : KernelSet::scalar;
    for (KernelSet s : {KernelSet::scalar, KernelSet::avx2, KernelSet::avx2_vnni, KernelSet::avx512})
        if (want && std::strcmp(want, kernel_set_name(s)) == 0 && s < set &&
            (s != KernelSet::avx2_vnni || cpu.avx_vnni))
            set = s;
    // AVX-512 without VNNI (the first generation) multiplies bytes the AVX2 way.
    Int8Set int8 = Int8Set::scalar;
    if (set == KernelSet::amx && cpu.amx_int8) int8 = Int8Set::amx;
    else if (set >= KernelSet::avx512 && cpu.vnni) int8 = Int8Set::avx512_vnni;
    else if (set == KernelSet::avx2_vnni) int8 = Int8Set::avx2_vnni;
    else if (set >= KernelSet::avx2) int8 = Int8Set::avx2;
    ByteSet bytes = ByteSet::none;
    if (set >= KernelSet::avx512) bytes = cpu.vnni ? ByteSet::avx512_vnni : ByteSet::avx512;
    else if (set == KernelSet::avx2_vnni) bytes = ByteSet::avx2_vnni;
    else if (set == KernelSet::avx2) bytes = ByteSet::avx2;
    return {set, int8, bytes, set >= KernelSet::avx512 && cpu.bf16};
}

const KernelTable& kernels() {
    static const KernelTable* chosen = &kernels_for(std::getenv("VELTO_KERNELS"));
    const KernelTable* o = g_override.load(std::memory_order_relaxed);
    return o ? *o : *chosen;
}

const KernelTable& kernels_for(const char* want) { return *table(choose_kernels(want, this_cpu())); }

void set_kernels(const KernelTable* table) { g_override.store(table); }

std::size_t available_kernels(const KernelTable** out, std::size_t max) {
    const CpuSets cpu = this_cpu();
    const KernelSet best = choose_kernels(nullptr, cpu).set;
    std::size_t n = 0;
    for (KernelSet s : {KernelSet::scalar, KernelSet::avx2, KernelSet::avx2_vnni, KernelSet::avx512, KernelSet::amx})
        if (n < max && s <= best && (s != KernelSet::avx2_vnni || cpu.avx_vnni)) out[n++] = table(s);
    return n;
}

#if !defined(__x86_64__)
const KernelTable* avx2_kernels() { return nullptr; }
const KernelTable* avxvnni_kernels() { return nullptr; }
const KernelTable* avx512_kernels() { return nullptr; }
const AmxKernels* amx_kernels() { return nullptr; }
const Int8Kernels* avx2_int8_kernels() { return nullptr; }
const Int8Kernels* avxvnni_int8_kernels() { return nullptr; }
const Int8Kernels* avx512_int8_kernels() { return nullptr; }
const Int8Kernels* amx_int8_kernels() { return nullptr; }
const Q4Int8Kernels* avx2_q4_int8_kernels() { return nullptr; }
const Q4Int8Kernels* avxvnni_q4_int8_kernels() { return nullptr; }
const Q4Int8Kernels* avx512_q4_int8_kernels() { return nullptr; }
const ExpKernels* avx2_exp_kernels() { return nullptr; }
const ExpKernels* avx512_exp_kernels() { return nullptr; }
const Q4Int8Kernels* avx512bw_q4_int8_kernels() { return nullptr; }
const Bf16Kernels* avx512_bf16_kernels() { return nullptr; }
#endif

}  // namespace velto::tensor::detail
