// A randomly initialised model of the exact Qwen3-1.7B-4bit shapes, written
// into a temporary folder by a child process (so its memory does not count
// against the benchmark's) and removed again when the folder goes.
#pragma once

#include "velto/llm/testing/tiny_model.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace velto::bench {

class GeneratedModel {
public:
    GeneratedModel() {
        namespace fs = std::filesystem;
        folder_ = fs::temp_directory_path() / ("velto_llm_bench_" + std::to_string(::getpid()));
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            llm::testing::write_model(folder_, llm::testing::qwen3_1_7b_shapes());
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fs::remove_all(folder_);
            throw std::runtime_error("model generation failed");
        }
        std::printf("generated a Qwen3-1.7B-shaped 4-bit model in %.1f s (%.0f MB)\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                    double(fs::file_size(folder_ / "model.safetensors")) / 1e6);
    }
    ~GeneratedModel() { std::filesystem::remove_all(folder_); }
    GeneratedModel(const GeneratedModel&) = delete;
    GeneratedModel& operator=(const GeneratedModel&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace velto::bench
