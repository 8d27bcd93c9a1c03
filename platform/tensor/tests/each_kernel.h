// A test fixture run once per kernel set (parameters 0 to 3: scalar, AVX2,
// AVX-512, AMX), skipped for the sets this CPU lacks.
#pragma once

#include <gtest/gtest.h>

#include "kernels.h"

namespace velto::tensor::testing {

class EachKernel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const detail::KernelTable* tables[4];
        const std::size_t n = detail::available_kernels(tables, 4);
        if (std::size_t(GetParam()) >= n)
            GTEST_SKIP() << "no " << detail::kernel_set_name(detail::KernelSet(GetParam()))
                         << " kernels here (the CPU lacks them, or for AMX the kernel does not grant the tiles)";
        detail::set_kernels(tables[GetParam()]);
    }
    void TearDown() override { detail::set_kernels(nullptr); }
};

}  // namespace velto::tensor::testing
