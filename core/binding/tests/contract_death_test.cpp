// The one-time contract check against a stand-in core: a mismatch stops the
// process before any core function or callback table is reached.
#include <gtest/gtest.h>

#include "velto/core_binding.h"

extern "C" void velto_fake_core_set(std::uint32_t contract_version, const char* wrong_checksum);

namespace {

class ContractDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ContractDeathTest, VersionMismatchStopsBeforeAnyCall) {
    for (const std::uint32_t version : {30u, 32u}) {
        velto_fake_core_set(version, nullptr);  // every checksum matches
        EXPECT_DEATH(velto_core::defaultSettings(), "contract version.*does not match.*clean and rebuild") << version;
        EXPECT_DEATH(velto_core::Session(), "contract version.*does not match.*clean and rebuild") << version;
    }
}

TEST_F(ContractDeathTest, ChecksumMismatchStopsBeforeAnyCall) {
    for (const char* entry : {"func_apply_voice_commands", "method_session_apply", "constructor_snippets_new"}) {
        velto_fake_core_set(31, entry);
        EXPECT_DEATH(velto_core::tierForMemory(1), "checksum.*does not match.*clean and rebuild") << entry;
    }
}

TEST_F(ContractDeathTest, AMatchingContractRegistersTheTablesFirst) {
    // The stand-in ends the process when a table is registered: the first
    // table registered is LlmEngine's, before the call itself runs.
    velto_fake_core_set(31, nullptr);
    EXPECT_EXIT(velto_core::defaultSettings(), ::testing::ExitedWithCode(3), "fake core: llmengine table was reached");
}

}  // namespace
