// The constants of the exp kernels, shared by every set's file. Internal
// linkage, so each kernel file gets its own copy built with its own -m flags.
#pragma once

#include "kernels.h"

namespace velto::tensor::detail {
namespace {

// exp(x) = 2^n · exp(r), n = round(x · log2 e), r = x − n · ln 2 with ln 2 in
// two parts so r is exact, and exp(r) a degree-7 polynomial on |r| ≤ ln 2 / 2
// (Cephes' expf). 2^n is applied as two factors 2^⌊n/2⌋ · 2^(n−⌊n/2⌋), each a
// normal float, so results down to the smallest subnormals round once.
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
constexpr float kExpP[] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                           4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
// Inputs are clamped to this range: below it exp rounds to 0, above to +inf.
// NaN answers NaN on every set.
constexpr float kExpLow = -104.5f, kExpHigh = 89.0f;

}  // namespace
}  // namespace velto::tensor::detail
