// Shared helpers of the recogniser tests: the committed tiny model and its
// golden outputs, and scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace velto::platform::speech::testing {

inline std::filesystem::path tinyModel() { return std::filesystem::path(VELTO_SPEECH_TEST_DATA) / "tiny"; }

inline std::vector<float> readFloats(const std::string& name) {
    std::ifstream in(tinyModel() / name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

inline nlohmann::json golden() {
    std::ifstream in(tinyModel() / "golden.json");
    return nlohmann::json::parse(in);
}

inline float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float m = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// A fresh folder under the test temporary directory, removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("velto-speech-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

    // A copy of the tiny model's config and weights.
    std::filesystem::path withTinyModel() const {
        for (const char* f : {"config.json", "model.safetensors"})
            std::filesystem::copy_file(tinyModel() / f, path_ / f);
        return path_;
    }

private:
    std::filesystem::path path_;
};

}  // namespace velto::platform::speech::testing
