// The loopback hub and a fresh cache for each test, with the helpers the
// snapshot tests share.
#pragma once

#include <velto/hub/hub.h>
#include <velto/hub/testing/server.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>

namespace velto::hub {
namespace {
namespace fs = std::filesystem;
using testing::Fault;
using testing::HubServer;
using namespace std::chrono_literals;

const std::string kRepo = "velto-test/tiny-model";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";
const std::vector<std::string> kRuntimePatterns = {"*.safetensors", "*.json", "*.jinja"};

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

struct ProgressLog {
    std::mutex mu;
    std::vector<Progress> seen;
    ProgressCallback callback() {
        return [this](const Progress& p) {
            std::lock_guard lock(mu);
            seen.push_back(p);
        };
    }
};

class HubTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("velto-hub-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        repo_src = root / "src";
        cache = root / "cache";
        files = {
            {"config.json", R"({"model_type": "qwen3"})"},
            {"tokenizer.json", R"({"version": "1.0"})"},
            {"README.md", "# not asked for"},
            {"model-00001-of-00002.safetensors", random_bytes(300000, 1)},
            {"model-00002-of-00002.safetensors", random_bytes(200000, 2)},
            {"sub/extra.safetensors", random_bytes(1000, 3)},
        };
        for (auto& [path, data] : files) {
            fs::create_directories((repo_src / path).parent_path());
            std::ofstream(repo_src / path, std::ios::binary) << data;
        }
        server.add_repo(kRepo, repo_src, kCommit);
        server.set_tree_page_size(3);
    }
    void TearDown() override { fs::remove_all(root); }

    ClientConfig config(std::optional<std::string> token = std::nullopt) const {
        ClientConfig c;
        c.endpoint = server.endpoint();
        c.token = std::move(token);
        c.cache_root = cache;
        c.retry.initial_backoff = 5ms;
        c.retry.max_backoff = 20ms;
        c.retry.max_retries = 3;
        c.connect_timeout = 2000ms;
        c.low_speed_time = 2s;
        return c;
    }
    SnapshotRequest request() const {
        SnapshotRequest r;
        r.patterns = kRuntimePatterns;
        return r;
    }
    fs::path repo_dir() const { return cache / "models--velto-test--tiny-model"; }
    fs::path snapshot(const SnapshotRequest& r, std::optional<std::string> token = std::nullopt) {
        Client client(config(std::move(token)));
        return client.snapshot(*parse_repo_id(kRepo), r);
    }
    platform::Error snapshot_error(const SnapshotRequest& r) {
        try {
            snapshot(r);
        } catch (const platform::PlatformException& e) {
            return e.error();
        }
        ADD_FAILURE() << "snapshot succeeded";
        return {};
    }
    std::string etag_of(const std::string& path) const {
        return path.ends_with(".safetensors") ? server.sha256_of(kRepo, path) : server.git_sha1_of(kRepo, path);
    }
    int count_requests(const std::string& method, const std::string& prefix) const {
        int n = 0;
        for (auto& r : server.requests())
            if (r.method == method && r.target.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<fs::path> files_below(const fs::path& dir) const {
        std::vector<fs::path> out;
        if (fs::exists(dir))
            for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir));
        std::sort(out.begin(), out.end());
        return out;
    }

    HubServer server;
    fs::path root, repo_src, cache;
    std::vector<std::pair<std::string, std::string>> files;
};

}  // namespace
}  // namespace velto::hub
