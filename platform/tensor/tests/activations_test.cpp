// The vectorised exp and the activations built on it, on every kernel set
// this CPU has, against the exactly rounded values computed in double.
#include "velto/tensor/activations.h"

#include "each_kernel.h"
#include "kernels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace vt = velto::tensor;
namespace vd = velto::tensor::detail;

namespace {

// Distance in representable floats (0 for equal values, +0 and −0 included).
std::int64_t ulps(float a, float b) {
    const auto ordered = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, 4);
        return i < 0 ? std::int64_t(INT32_MIN) - i : std::int64_t(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

// Inputs over [lo, hi] densely, plus the boundaries and their neighbours.
std::vector<float> inputs(float lo, float hi) {
    std::vector<float> x;
    for (int i = 0; i <= 200000; ++i) x.push_back(lo + (hi - lo) * float(i) / 200000.0f);
    for (float v : {lo, hi, 0.0f, -0.0f, 1e-30f, -1e-30f, 0.34657359f, -0.34657359f}) {
        x.push_back(v);
        x.push_back(std::nextafter(v, 0.0f));
    }
    return x;
}

// Within `most` ulp where the exact value is a normal float; within
// `below` of it where it is smaller.
void expectClose(float got, double exact, std::int64_t most, float x,
                 double below = std::numeric_limits<float>::denorm_min()) {
    const float want = float(exact);
    if (std::fabs(exact) >= FLT_MIN) {
        ASSERT_LE(ulps(got, want), most) << "x " << x << " got " << got << " want " << want;
    } else {
        ASSERT_LE(std::fabs(double(got) - exact), below) << "x " << x << " got " << got;
    }
}

class EachExpSet : public vt::testing::EachKernel {};

}  // namespace

TEST_P(EachExpSet, ExpIsWithinTwoUlpOverTheWholeRange) {
    SCOPED_TRACE(vd::kernels().name);
    // The softmax range (x − max ≤ 0) and the activations' (either sign).
    const std::vector<float> x = inputs(-104.0f, 88.7f);
    std::vector<float> y(x.size());
    vt::exp_shifted(x.data(), 0.0f, y.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) expectClose(y[i], std::exp(double(x[i])), 2, x[i]);
}

TEST_P(EachExpSet, ExpSaturatesOutsideTheRange) {
    const float x[] = {-105.0f, -1000.0f, -FLT_MAX, -INFINITY, 88.73f, 100.0f, FLT_MAX, INFINITY};
    float y[8];
    vt::exp_shifted(x, 0.0f, y, 8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(y[i], 0.0f) << x[i];
    for (int i = 4; i < 8; ++i) EXPECT_EQ(y[i], INFINITY) << x[i];
}

TEST_P(EachExpSet, NaNAndInfinitiesGetTheIeeeAnswerInEveryLane) {
    SCOPED_TRACE(vd::kernels().name);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float x;
        float exp;  // NaN: the answer is NaN
        float glu;  // of the value 2 gated by x
    } cases[] = {
        {nan, nan, nan},
        {-nan, nan, nan},
        {INFINITY, INFINITY, 2.0f},
        {-INFINITY, 0.0f, 0.0f},
    };
    const auto same = [](float got, float want) { return std::isnan(want) ? std::isnan(got) : got == want; };
    // Every lane of a full vector and of each tail, among finite neighbours.
    for (const auto& c : cases) {
        for (std::size_t n = 1; n <= 33; ++n) {
            for (std::size_t at = 0; at < n; ++at) {
                std::vector<float> x(n, 0.0f), y(n);
                x[at] = c.x;
                const float sum = vt::exp_shifted(x.data(), 0.0f, y.data(), n);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same(y[i], i == at ? c.exp : 1.0f)) << c.x << " n " << n << " at " << at << ": " << y[i];
                ASSERT_TRUE(same(sum, c.exp + float(n - 1))) << c.x << " n " << n << ": " << sum;
                std::vector<float> g(n, 2.0f);
                vt::glu(g.data(), x.data(), g.data(), n);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(same(g[i], i == at ? c.glu : 1.0f)) << c.x << " n " << n << " at " << at << ": " << g[i];
            }
        }
    }
}

TEST_P(EachExpSet, ShiftedExpSumsItsValuesForEveryTailLength) {
    // Every length up to past two vectors, so each masked tail is covered;
    // the values past n must stay untouched.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::vector<float> x(n + 1), y(n + 1, 7.0f);
        for (std::size_t i = 0; i <= n; ++i) x[i] = 3.0f - 0.37f * float(i);
        const float shift = 3.0f;
        const float sum = vt::exp_shifted(x.data(), shift, y.data(), n);
        double want = 0;
        for (std::size_t i = 0; i < n; ++i) {
            expectClose(y[i], std::exp(double(x[i] - shift)), 2, x[i]);
            want += y[i];
        }
        EXPECT_NEAR(sum, want, 1e-6 * want) << n;
        EXPECT_EQ(y[n], 7.0f) << n;
        // In place, as a softmax row uses it.
        vt::exp_shifted(x.data(), shift, x.data(), n);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(x[i], y[i]) << n << " " << i;
    }
}

TEST_P(EachExpSet, ActivationsMatchTheirDefinitions) {
    SCOPED_TRACE(vd::kernels().name);
    struct Case {
        const char* name;
        std::function<void(const std::vector<float>& x, std::vector<float>& y)> run;
        std::function<double(double)> exact;
    };
    const std::vector<float> a = inputs(-3.0f, 5.0f);
    const Case cases[] = {
        {"silu",
         [](const std::vector<float>& x, std::vector<float>& y) {
             y = x;
             vt::silu(y.data(), y.size());
         },
         [](double v) { return v / (1.0 + std::exp(-v)); }},
        {"glu",  // gate read from b, value from a, written over a
         [&](const std::vector<float>& x, std::vector<float>& y) {
             y = a;
             vt::glu(y.data(), x.data(), y.data(), y.size());
         },
         nullptr},
    };
    const std::vector<float> x = inputs(-110.0f, 100.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> y;
        c.run(x, y);
        ASSERT_EQ(y.size(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i];
            const double exact = c.exact ? c.exact(v) : double(a[i]) / (1.0 + std::exp(-v));
            // Where exp(−v) overflows, σ(v) is 0.
            if (v < -88.72 && y[i] == 0.0f) continue;
            expectClose(y[i], exact, 3, x[i], FLT_MIN);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, EachExpSet, ::testing::Range(0, vt::testing::kKernelSets));
