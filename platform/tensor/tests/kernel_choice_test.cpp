// Which kernel set, int8 kernels and byte products a CPU gets: the best it
// has, AMX only where the CPU and the kernel grant it, VELTO_KERNELS lowering
// but never raising the choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kernels.h"

namespace vd = velto::tensor::detail;
using vd::ByteSet;
using vd::Int8Set;
using vd::KernelSet;

namespace {

constexpr vd::CpuSets kPlain{};
constexpr vd::CpuSets kAvx2{true, false, false, false, false};
constexpr vd::CpuSets kFirstAvx512{true, true, false, false, false};  // no VNNI
constexpr vd::CpuSets kVnni{true, true, true, false, false};  // this machine's kind
constexpr vd::CpuSets kAmxBf16Only{true, true, true, true, false};
constexpr vd::CpuSets kAmx{true, true, true, true, true};
constexpr vd::CpuSets kVnniBf16{true, true, true, false, false, true};  // this machine
constexpr vd::CpuSets kAmxBf16{true, true, true, true, true, true};
constexpr vd::CpuSets kAvx2Vnni{true, false, false, false, false, false, true};  // Intel's 12th generation on
constexpr vd::CpuSets kVnniBf16AvxVnni{true, true, true, false, false, true, true};  // this machine, AMD's Zen 5
constexpr vd::CpuSets kAmxAvxVnni{true, true, true, true, true, true, true};

}  // namespace

TEST(KernelChoice, BestSetOfTheCpuLoweredByTheVariable) {
    struct Case {
        const char* want;
        vd::CpuSets cpu;
        KernelSet set;
        Int8Set int8;
        ByteSet bytes;
    };
    const Case cases[] = {
        {nullptr, kPlain, KernelSet::scalar, Int8Set::scalar, ByteSet::none},
        {nullptr, kAvx2, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {nullptr, kFirstAvx512, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {nullptr, kVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {nullptr, kAmxBf16Only, KernelSet::amx, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {nullptr, kAmx, KernelSet::amx, Int8Set::amx, ByteSet::avx512_vnni},
        // Tiles without the kernel's permission count as no tiles.
        {nullptr, {true, true, true, false, true}, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {"avx512", kAmx, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        // A processor without VNNI, imitated: neither tiles nor VNNI, whatever this one has.
        {"avx512-novnni", kAmx, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {"avx512-novnni", kVnni, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {"avx512-novnni", kFirstAvx512, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {"avx512-novnni", kAvx2, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"avx2", kAmx, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"scalar", kAmx, KernelSet::scalar, Int8Set::scalar, ByteSet::none},
        {"avx2", kVnni, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        // Asking for more than the CPU has, or for nothing known, gives its best.
        {"amx", kVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {"avx512", kAvx2, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"avx2", kPlain, KernelSet::scalar, Int8Set::scalar, ByteSet::none},
        {"AVX2", kAmx, KernelSet::amx, Int8Set::amx, ByteSet::avx512_vnni},
        {"", kVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        // AVX-VNNI: the best of a processor without AVX-512; below AVX-512 where both are.
        {nullptr, kAvx2Vnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        {nullptr, kVnniBf16AvxVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {nullptr, kAmxAvxVnni, KernelSet::amx, Int8Set::amx, ByteSet::avx512_vnni},
        {"avx2-vnni", kAvx2Vnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        {"avx2-vnni", kVnniBf16AvxVnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        {"avx2-vnni", kAmxAvxVnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        // AVX2 alone, as most processors have it: no VNNI instruction of either kind.
        {"avx2", kAvx2Vnni, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"avx2", kVnniBf16AvxVnni, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"scalar", kAvx2Vnni, KernelSet::scalar, Int8Set::scalar, ByteSet::none},
        {"avx512-novnni", kVnniBf16AvxVnni, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {"avx512-novnni", kAvx2Vnni, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        // Asked for where the CPU lacks it, or for more than it has: its best.
        {"avx2-vnni", kAvx2, KernelSet::avx2, Int8Set::avx2, ByteSet::avx2},
        {"avx2-vnni", kVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        {"avx2-vnni", kFirstAvx512, KernelSet::avx512, Int8Set::avx2, ByteSet::avx512},
        {"avx512", kAvx2Vnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        {"AVX2-VNNI", kAvx2Vnni, KernelSet::avx2_vnni, Int8Set::avx2_vnni, ByteSet::avx2_vnni},
        {"avx2_vnni", kVnniBf16AvxVnni, KernelSet::avx512, Int8Set::avx512_vnni, ByteSet::avx512_vnni},
        // The feature without AVX2 (impossible, but not to be trusted).
        {nullptr, {false, false, false, false, false, false, true}, KernelSet::scalar, Int8Set::scalar, ByteSet::none},
        {"avx2-vnni",
         {false, false, false, false, false, false, true},
         KernelSet::scalar,
         Int8Set::scalar,
         ByteSet::none},
    };
    for (const Case& c : cases) {
        const vd::KernelChoice got = vd::choose_kernels(c.want, c.cpu);
        SCOPED_TRACE(testing::Message() << (c.want ? c.want : "(unset)") << " -> " << vd::kernel_set_name(got.set));
        EXPECT_EQ(got.set, c.set);
        EXPECT_EQ(got.int8, c.int8);
        EXPECT_EQ(got.bytes, c.bytes);
    }
}

// The BF16 products come with AVX-512 and the CPU's BF16 instructions only.
TEST(KernelChoice, Bf16ProductsOnlyWhereTheCpuHasThem) {
    struct Case {
        const char* want;
        vd::CpuSets cpu;
        bool bf16;
    };
    const Case cases[] = {
        {nullptr, kVnniBf16, true},
        {nullptr, kAmxBf16, true},
        {"avx512", kAmxBf16, true},
        {nullptr, kVnni, false},
        {nullptr, kAmx, false},
        {"avx2", kVnniBf16, false},
        {"scalar", kAmxBf16, false},
        // A processor without VNNI has no BF16 either.
        {"avx512-novnni", kVnniBf16, false},
        {"avx2-vnni", kVnniBf16AvxVnni, false},
        {nullptr, kVnniBf16AvxVnni, true},
        // The feature without AVX-512 (impossible, but not to be trusted).
        {nullptr, {true, false, false, false, false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want ? c.want : "(unset)");
        EXPECT_EQ(vd::choose_kernels(c.want, c.cpu).bf16, c.bf16);
    }
}

// The tables this CPU offers are the sets up to the one chosen, in order
// (AVX2 with AVX-VNNI where the CPU has it), and the one in use is the best
// of them.
TEST(KernelChoice, AvailableTablesEndWithTheOneInUse) {
    const vd::KernelTable* tables[8];
    const std::size_t n = vd::available_kernels(tables, 8);
    ASSERT_GE(n, 1u);
    const bool avx_vnni = std::strcmp(vd::kernels_for("avx2-vnni").name, "avx2-vnni") == 0;
    std::size_t at = 0;
    for (int s = 0; s <= int(KernelSet::amx) && at < n; ++s) {
        if (KernelSet(s) == KernelSet::avx2_vnni && !avx_vnni) continue;
        EXPECT_STREQ(tables[at++]->name, vd::kernel_set_name(KernelSet(s)));
    }
    EXPECT_EQ(at, n);
    if (!std::getenv("VELTO_KERNELS")) {
        EXPECT_EQ(&vd::kernels(), tables[n - 1]);
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(tables[i]->int8, nullptr) << tables[i]->name;
}

// The AVX-VNNI table is the AVX2 one with the VEX VNNI int8 products; the
// AVX2 table takes no VNNI kernel, whatever this CPU has.
TEST(KernelChoice, Avx2VnniIsAvx2WithTheVexProducts) {
    const vd::KernelTable& plain = vd::kernels_for("avx2");
    if (std::strcmp(plain.name, "avx2") != 0) GTEST_SKIP() << "no AVX2 here";
    EXPECT_EQ(plain.int8, vd::avx2_int8_kernels());
    EXPECT_EQ(plain.q4_int8, vd::avx2_q4_int8_kernels());
    const vd::KernelTable& vnni = vd::kernels_for("avx2-vnni");
    if (std::strcmp(vnni.name, "avx2-vnni") != 0) GTEST_SKIP() << "this CPU lacks AVX-VNNI";
    EXPECT_EQ(vnni.int8, vd::avxvnni_int8_kernels());
    EXPECT_EQ(vnni.int8->quantize_row, plain.int8->quantize_row);
    // The 4-bit row products of their own file (vpdpwssd), the rest as AVX2's.
    EXPECT_EQ(vnni.q4_matvec, vd::avxvnni_kernels()->q4_matvec);
    EXPECT_EQ(vnni.q4_matvec_rows, vd::avxvnni_kernels()->q4_matvec_rows);
    EXPECT_NE(vnni.q4_matvec, plain.q4_matvec);
    EXPECT_NE(vnni.q4_matvec_rows, plain.q4_matvec_rows);
    EXPECT_EQ(vnni.q4_dequant, plain.q4_dequant);
    EXPECT_EQ(vnni.dot, plain.dot);
    EXPECT_EQ(vnni.gemm_tile, plain.gemm_tile);
    EXPECT_EQ(vnni.exp, plain.exp);
    EXPECT_EQ(vnni.q4_int8, vd::avxvnni_q4_int8_kernels());
    EXPECT_EQ(vnni.bf16, nullptr);
    EXPECT_EQ(vnni.amx, nullptr);
}
