// Which kernel set, int8 kernels and byte products a CPU gets: the best it
// has, AMX only where the CPU and the kernel grant it, VELTO_KERNELS lowering
// but never raising the choice.
#include <gtest/gtest.h>

#include <cstdlib>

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
        // The feature without AVX-512 (impossible, but not to be trusted).
        {nullptr, {true, false, false, false, false, true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want ? c.want : "(unset)");
        EXPECT_EQ(vd::choose_kernels(c.want, c.cpu).bf16, c.bf16);
    }
}

// The tables this CPU offers are the sets up to the one chosen, in order,
// and the one in use is the best of them.
TEST(KernelChoice, AvailableTablesEndWithTheOneInUse) {
    const vd::KernelTable* tables[4];
    const std::size_t n = vd::available_kernels(tables, 4);
    ASSERT_GE(n, 1u);
    for (std::size_t i = 0; i < n; ++i) EXPECT_STREQ(tables[i]->name, vd::kernel_set_name(KernelSet(i)));
    if (!std::getenv("VELTO_KERNELS")) {
        EXPECT_EQ(&vd::kernels(), tables[n - 1]);
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_NE(tables[i]->int8, nullptr) << tables[i]->name;
}
