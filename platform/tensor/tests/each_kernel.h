// A test fixture run once per kernel set (parameters 0 to 4, the sets in
// KernelSet order: scalar, AVX2, AVX2 with AVX-VNNI, AVX-512, AMX), skipped
// for the sets this CPU lacks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "kernels.h"

namespace velto::tensor::testing {

inline constexpr int kKernelSets = 5;

class EachKernel : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        const char* name = detail::kernel_set_name(detail::KernelSet(GetParam()));
        const detail::KernelTable* tables[kKernelSets];
        const std::size_t n = detail::available_kernels(tables, kKernelSets);
        for (std::size_t i = 0; i < n; ++i)
            if (std::strcmp(tables[i]->name, name) == 0) {
                detail::set_kernels(tables[i]);
                return;
            }
        GTEST_SKIP() << "no " << name
                     << " kernels here (the CPU lacks them, or for AMX the kernel does not grant the tiles)";
    }
    void TearDown() override { detail::set_kernels(nullptr); }
};

}  // namespace velto::tensor::testing
