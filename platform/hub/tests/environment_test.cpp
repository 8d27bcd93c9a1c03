// Identifiers, environment lookups, name checks and the error mapping.
#include <velto/hub/hub.h>

#include "internal.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

namespace velto::hub {
namespace {
namespace fs = std::filesystem;

// Sets variables for one test and restores them after.
class Env {
public:
    Env& set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) setenv(name, value, 1);
        else unsetenv(name);
        return *this;
    }
    ~Env() {
        for (auto& [k, v] : saved_) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("velto-hub-env-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        env.set("HOME", home.c_str());
        for (const char* v : {"HF_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME", "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN",
                              "HF_TOKEN_PATH", "HF_ENDPOINT"})
            env.set(v, nullptr);
    }
    void TearDown() override { fs::remove_all(home); }
    static void write(const fs::path& p, const std::string& text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path home;
    Env env;
};

TEST(RepoId, ParsesOwnerAndName) {
    auto id = parse_repo_id("mlx-community/Qwen3-4B-4bit");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->owner, "mlx-community");
    EXPECT_EQ(id->name, "Qwen3-4B-4bit");
    EXPECT_EQ(id->cache_folder_name(), "models--mlx-community--Qwen3-4B-4bit");
    EXPECT_EQ(id->str(), "mlx-community/Qwen3-4B-4bit");
}

TEST(RepoId, RejectsWhatTheHubRejects) {
    const char* bad[] = {"",
                         "name-only",
                         "/name",
                         "owner/",
                         "a/b/c",
                         "own er/name",
                         "owner/na$me",
                         "-owner/name",
                         "owner/name-",
                         "owner/.name",
                         "owner/name.",
                         "ow--ner/name",
                         "owner/na..me",
                         "owner/name.git",
                         "../x",
                         "owner/..",
                         "owner/\xc3\xa9t\xc3\xa9"};
    for (const char* s : bad) EXPECT_FALSE(parse_repo_id(s)) << s;
    EXPECT_FALSE(parse_repo_id("o/" + std::string(97, 'a')));
    EXPECT_TRUE(parse_repo_id("o/" + std::string(96, 'a')));
    for (const char* s : {"a/b", "A_1/b.c-d_2", "o/model.gitx"}) EXPECT_TRUE(parse_repo_id(s)) << s;
}

TEST_F(TempHome, EndpointDropsTrailingSlashes) {
    EXPECT_EQ(endpoint_from_environment(), "https://huggingface.co");
    env.set("HF_ENDPOINT", "http://127.0.0.1:9/");
    EXPECT_EQ(endpoint_from_environment(), "http://127.0.0.1:9");
    env.set("HF_ENDPOINT", "");
    EXPECT_EQ(endpoint_from_environment(), "https://huggingface.co");
}

TEST_F(TempHome, CacheRootFollowsTheVariablesInOrder) {
    const fs::path cwd = fs::current_path();
    struct Case {
        const char* hub_cache;
        const char* hf_home;
        const char* xdg;
        fs::path expected;
    } cases[] = {
        {"~/models", "/x", nullptr, home / "models"},
        {"~", nullptr, nullptr, home},
        {"/abs/cache", "/x", nullptr, "/abs/cache"},
        {"rel/cache", nullptr, nullptr, cwd / "rel/cache"},
        {"", "~/hf", nullptr, home / "hf/hub"},
        {nullptr, "/opt/hf", nullptr, "/opt/hf/hub"},
        {"", "", nullptr, home / ".cache/huggingface/hub"},
        {nullptr, nullptr, "/xdg", "/xdg/huggingface/hub"},
        {nullptr, nullptr, "", home / ".cache/huggingface/hub"},
    };
    for (const auto& c : cases) {
        env.set("HF_HUB_CACHE", c.hub_cache).set("HF_HOME", c.hf_home).set("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(huggingface_cache_directory(), c.expected)
            << (c.hub_cache ? c.hub_cache : "-") << " " << (c.hf_home ? c.hf_home : "-");
    }
    EXPECT_FALSE(fs::exists(home / ".cache")) << "resolving must create nothing";
}

TEST_F(TempHome, DotCacheWinsOverXdgOnceAnythingExistsThere) {
    env.set("XDG_CACHE_HOME", (home / "xdg").c_str());
    EXPECT_EQ(huggingface_cache_directory(), home / "xdg/huggingface/hub");
    write(home / ".cache/huggingface/hub", "a plain file counts too");
    EXPECT_EQ(huggingface_cache_directory(), home / ".cache/huggingface/hub");
    fs::remove(home / ".cache/huggingface/hub");
    fs::create_symlink(home / "nowhere", home / ".cache/huggingface/hub");  // even a dangling link
    EXPECT_EQ(huggingface_cache_directory(), home / ".cache/huggingface/hub");
}

TEST_F(TempHome, TokenComesFromTheFirstSourceThatHasOne) {
    EXPECT_FALSE(token_from_environment());
    write(home / ".huggingface/token", "from-legacy\n");
    EXPECT_EQ(token_from_environment(), "from-legacy");
    write(home / ".cache/huggingface/token", "from-dot-cache");
    EXPECT_EQ(token_from_environment(), "from-dot-cache");
    write(home / "xdg/huggingface/token", "from-xdg");
    env.set("XDG_CACHE_HOME", (home / "xdg").c_str());
    EXPECT_EQ(token_from_environment(), "from-xdg");
    write(home / "hf/token", "  from-hf-home\r\n");
    env.set("HF_HOME", "~/hf");
    EXPECT_EQ(token_from_environment(), "from-hf-home");
    write(home / "custom", "from-path");
    env.set("HF_TOKEN_PATH", (home / "custom").c_str());
    EXPECT_EQ(token_from_environment(), "from-path");
    env.set("HUGGING_FACE_HUB_TOKEN", "from-old-var");
    EXPECT_EQ(token_from_environment(), "from-old-var");
    env.set("HF_TOKEN", " \n ");  // blank falls through
    EXPECT_EQ(token_from_environment(), "from-old-var");
    env.set("HF_TOKEN", "ab\r\ncd");
    EXPECT_EQ(token_from_environment(), "abcd");
}

TEST(Patterns, FnmatchOnTheFullPath) {
    const std::vector<std::string> runtime = {"*.safetensors", "*.json", "*.jinja"};
    struct Case {
        const char* path;
        bool expected;
    } cases[] = {
        {"config.json", true},
        {"sub/model-00001.safetensors", true},
        {"model.safetensors.index.json", true},
        {"README.md", false},
        {"tokenizer.JSON", false},
        {"chat_template.jinja", true},
        {"weights.safetensors.bak", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matches_patterns(c.path, runtime), c.expected) << c.path;
    EXPECT_TRUE(matches_patterns("anything/at/all", {}));
    EXPECT_TRUE(matches_patterns("onnx/model.bin", {"onnx/"}));
    EXPECT_FALSE(matches_patterns("onnxx/model.bin", {"onnx/"}));
    EXPECT_TRUE(matches_patterns("config.json", {"config.json"}));
    EXPECT_FALSE(matches_patterns("sub/config.json", {"config.json"}));
}

TEST(Paths, UnsafeNamesAreRefused) {
    for (const char* s : {"", "/etc/passwd", "../x", "a/../b", "a/..", "./a", "a//b", "a/", "a\\b", ".."})
        EXPECT_FALSE(is_safe_repo_path(s)) << s;
    EXPECT_FALSE(is_safe_repo_path(std::string("a\0b", 3)));
    for (const char* s : {"config.json", "sub/dir/model.safetensors", ".gitattributes", "a..b", "...x"})
        EXPECT_TRUE(is_safe_repo_path(s)) << s;
}

TEST(Paths, CommitHashes) {
    EXPECT_TRUE(is_commit_hash(std::string(40, 'a')));
    EXPECT_TRUE(is_commit_hash("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(is_commit_hash(std::string(39, 'a')));
    EXPECT_FALSE(is_commit_hash(std::string(41, 'a')));
    EXPECT_FALSE(is_commit_hash(std::string(40, 'A')));
    EXPECT_FALSE(is_commit_hash("../../../../../../../../../../../../../x"));
}

TEST(Details, EtagsNormaliseToSafeNames) {
    EXPECT_EQ(detail::normalise_etag("\"abc123\""), "abc123");
    EXPECT_EQ(detail::normalise_etag("W/\"abc\""), "abc");
    EXPECT_EQ(detail::normalise_etag("abc"), "abc");
    // A tag ending like a partial download would make one blob's name another's partial file.
    for (const char* bad : {"", "\"\"", "\"../x\"", "\"a/b\"", "\".hidden\"", "W/", "\"deadbeef.incomplete\""})
        EXPECT_FALSE(detail::normalise_etag(bad)) << bad;
}

TEST(Details, LinksAndUrls) {
    EXPECT_EQ(detail::relative_blob_link("config.json", "e1"), "../../blobs/e1");
    EXPECT_EQ(detail::relative_blob_link("a/b/w.safetensors", "e2"), "../../../../blobs/e2");
    EXPECT_EQ(detail::percent_encode("refs/pr/1", false), "refs%2Fpr%2F1");
    EXPECT_EQ(detail::percent_encode("sub dir/a+b.json", true), "sub%20dir/a%2Bb.json");
    EXPECT_EQ(detail::next_link("<https://h/api?c=2>; rel=\"next\""), "https://h/api?c=2");
    EXPECT_EQ(detail::next_link("<https://h/p1>; rel=\"prev\", <https://h/p3>; rel=\"next\""), "https://h/p3");
    EXPECT_FALSE(detail::next_link("<https://h/p1>; rel=\"prev\""));
    EXPECT_FALSE(detail::next_link(""));
    EXPECT_EQ(detail::origin_of("HTTP://127.0.0.1:80/x?y"), "http://127.0.0.1:80");
    EXPECT_EQ(detail::origin_of("https://huggingface.co"), "https://huggingface.co");
    EXPECT_EQ(detail::origin_of("/relative"), "");
}

TEST(Details, RedirectsNeverLeaveHttps) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://huggingface.co/o/n/resolve/c/w", "https://cdn.example/x", true},
        {"https://huggingface.co/o/n/resolve/c/w", "HTTPS://cdn.example/x", true},
        {"https://huggingface.co/o/n/resolve/c/w", "http://cdn.example/x", false},
        {"https://huggingface.co/o/n/resolve/c/w", "ftp://cdn.example/x", false},
        {"http://127.0.0.1:8080/o/n/resolve/c/w", "http://127.0.0.1:8080/cdn/x", true},
        {"http://127.0.0.1:8080/o/n/resolve/c/w", "https://cdn.example/x", true},
        {"http://127.0.0.1:8080/o/n/resolve/c/w", "file:///etc/passwd", false},
        {"http://127.0.0.1:8080/o/n/resolve/c/w", "/relative", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::redirect_allowed(c.from, c.to), c.allowed) << c.from << " → " << c.to;
    EXPECT_TRUE(detail::is_https("HTTPS://h/x"));
    EXPECT_FALSE(detail::is_https("http://h/x"));
}

TEST(Errors, CurlResultsMapToNetworkCodes) {
    using platform::NetworkCode;
    struct Case {
        CURLcode rc;
        long os_errno;
        NetworkCode expected;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, NetworkCode::HostNotFound},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, NetworkCode::DnsLookupFailed},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, NetworkCode::CannotConnect},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, NetworkCode::NotConnected},
        {CURLE_OPERATION_TIMEDOUT, 0, NetworkCode::TimedOut},
        {CURLE_RECV_ERROR, 0, NetworkCode::ConnectionLost},
        {CURLE_SEND_ERROR, 0, NetworkCode::ConnectionLost},
        {CURLE_GOT_NOTHING, 0, NetworkCode::ConnectionLost},
        {CURLE_PARTIAL_FILE, 0, NetworkCode::ConnectionLost},
        {CURLE_ABORTED_BY_CALLBACK, 0, NetworkCode::Cancelled},
        {CURLE_TOO_MANY_REDIRECTS, 0, NetworkCode::TooManyRedirects},
        {CURLE_PEER_FAILED_VERIFICATION, 0, NetworkCode::SecureConnectionFailed},
        {CURLE_OUT_OF_MEMORY, 0, NetworkCode::Unknown},
    };
    for (const auto& c : cases) {
        const auto e = error_from_curl(c.rc, c.os_errno);
        EXPECT_TRUE(e.is(platform::domain::network, static_cast<std::int64_t>(c.expected))) << c.rc << " " << e.code;
        EXPECT_FALSE(e.description.empty());
    }
}

TEST(Errors, HttpStatusesReadAsEnglish) {
    struct Case {
        long status;
        const char* x_error;
        const char* expected;
    } cases[] = {
        {404, "RepoNotFound", "repository not found (HTTP 404): o/n"},
        {401, "", "repository not found (HTTP 401): o/n"},
        {404, "RevisionNotFound", "revision not found (HTTP 404): o/n"},
        {404, "EntryNotFound", "file not found in the repository (HTTP 404): o/n"},
        {429, "", "rate limited by the model hub (HTTP 429): o/n"},
        {503, "", "the model hub is unavailable (HTTP 503): o/n"},
        {403, "", "access to the repository was refused (HTTP 403): o/n"},
    };
    for (const auto& c : cases) {
        const auto e = error_from_http_status(c.status, c.x_error, "o/n");
        EXPECT_EQ(e.domain, platform::domain::hub);
        EXPECT_EQ(e.code, c.status);
        EXPECT_EQ(e.description, c.expected);
    }
}

}  // namespace
}  // namespace velto::hub
