// Index arithmetic shared by the int8 kernel files. Internal linkage, so each
// kernel file gets its own copy built with its own -m flags.
#pragma once

#include "kernels.h"

namespace velto::tensor::detail {
namespace {

constexpr int kInt8Block = 64;  // columns per block of weight sums

// Round to nearest (ties to even) for |v| < 2^22, as the vector conversions do.
inline int round_to_int(float v) { return static_cast<int>((v + 12582912.0f) - 12582912.0f); }

inline int int8_groups(const Int8RowsView& x) { return (x.k_padded + x.group - 1) / x.group; }
inline int int8_blocks(int k_padded) { return (k_padded + kInt8Block - 1) / kInt8Block; }

// Groups of 4 columns [begin, end) of activation group g.
inline int group_first4(const Int8RowsView& x, int g) { return g * x.group / 4; }
inline int group_end4(const Int8RowsView& x, int g) {
    const int e = (g + 1) * x.group / 4, k4 = x.k_padded / 4;
    return e < k4 ? e : k4;
}
// Weight blocks [begin, end) that activation group g covers (a group is a
// whole number of blocks, or the whole row).
inline int group_first_block(const Int8RowsView& x, int g) { return g * x.group / kInt8Block; }
inline int group_end_block(const Int8RowsView& x, int g) {
    const int e = ((g + 1) * x.group + kInt8Block - 1) / kInt8Block, blocks = int8_blocks(x.k_padded);
    return e < blocks ? e : blocks;
}

// The scale and zero point of a group whose finite values lie in [lo, hi]
// (lo ≤ 0 ≤ hi). A subnormal range keeps a scale above zero (the steps
// would round to it), so −lo / scale stays finite.
inline void int8_range(float lo, float hi, bool asymmetric, float& scale, float& zero) {
    constexpr float kSmallest = 1.4e-45f;  // the smallest subnormal
    if (!asymmetric) {
        const float top = hi > -lo ? hi : -lo;
        scale = top > 0.0f ? top / 127.0f : 1.0f;
        if (scale < kSmallest) scale = kSmallest;
        zero = 128.0f;
        return;
    }
    scale = hi > lo ? (hi - lo) / 255.0f : 1.0f;
    // hi − lo can overflow where both are finite: the same split in two.
    if (!(scale <= 3.4028234e38f)) scale = hi / 255.0f - lo / 255.0f;
    if (scale < kSmallest) scale = kSmallest;
    const int z = round_to_int(-lo / scale);
    zero = static_cast<float>(z < 0 ? 0 : z > 255 ? 255 : z);
}

// A group holding NaN or infinity: its codes are the zero point and its scale
// is NaN, so every product of the row is NaN and the caller's check of its
// results sees it (no NaN reaches an integer conversion).
inline void int8_not_finite(bool asymmetric, float& scale, float& zero) {
    scale = __builtin_nanf("");
    zero = asymmetric ? 0.0f : 128.0f;
}

}  // namespace
}  // namespace velto::tensor::detail
