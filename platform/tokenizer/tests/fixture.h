// Access to the Qwen3 tokenizer fixture, loaded once per test process.
#pragma once

#include <gtest/gtest.h>
#include <simdjson.h>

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

// JSON as a template value.
inline Value to_value(simdjson::dom::element e) {
    switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: {
        Value::Array a;
        for (auto x : simdjson::dom::array(e)) a.push_back(to_value(x));
        return Value(std::move(a));
    }
    case simdjson::dom::element_type::OBJECT: {
        Value::Object o;
        for (auto [k, x] : simdjson::dom::object(e)) o.emplace_back(std::string(k), to_value(x));
        return Value(std::move(o));
    }
    case simdjson::dom::element_type::INT64: return Value(std::int64_t(e));
    case simdjson::dom::element_type::UINT64: return Value(static_cast<std::int64_t>(std::uint64_t(e)));
    case simdjson::dom::element_type::DOUBLE: return Value(double(e));
    case simdjson::dom::element_type::STRING: return Value(std::string_view(e));
    case simdjson::dom::element_type::BOOL: return Value(bool(e));
    default: return Value();
    }
}

#define VELTO_REQUIRE_QWEN3(name)                                                     \
    const ::velto::tokenizer::Tokenizer* name = ::velto::tokenizer::testing::qwen3(); \
    if (!name) return

}  // namespace velto::tokenizer::testing
