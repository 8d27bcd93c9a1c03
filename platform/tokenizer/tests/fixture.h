// Access to the Qwen3 tokenizer fixture, loaded once per test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velto/tokenizer/tokenizer.h"

namespace velto::tokenizer::testing {

inline std::filesystem::path qwen3_dir() { return VELTO_QWEN3_DIR; }

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(qwen3_dir() / name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return std::move(ss).str();
}

// Null (with a test failure recorded) when the fixture folder is missing.
inline const Tokenizer* qwen3() {
    static const std::optional<Tokenizer> tokenizer = []() -> std::optional<Tokenizer> {
        if (!std::filesystem::exists(qwen3_dir() / "tokenizer.json")) return std::nullopt;
        return Tokenizer::from_folder(qwen3_dir());
    }();
    if (!tokenizer) ADD_FAILURE() << "The Qwen3 tokenizer fixture is missing: " << qwen3_dir();
    return tokenizer ? &*tokenizer : nullptr;
}

#define VELTO_REQUIRE_QWEN3(name)                        \
    const ::velto::tokenizer::Tokenizer* name = ::velto::tokenizer::testing::qwen3(); \
    if (!name) return

}  // namespace velto::tokenizer::testing
