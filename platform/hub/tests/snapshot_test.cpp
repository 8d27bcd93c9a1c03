// Snapshots and plain downloads against the loopback hub.
#include "hub_fixture.h"

#include <future>
#include <set>
#include <thread>

namespace velto::hub {
namespace {

TEST_F(HubTest, SnapshotWritesTheStandardCacheLayout) {
    ProgressLog progress;
    auto r = request();
    r.progress = progress.callback();
    const fs::path snap = snapshot(r);

    EXPECT_EQ(snap, repo_dir() / "snapshots" / kCommit);
    EXPECT_EQ(read_all(repo_dir() / "refs/main"), kCommit);  // no trailing newline
    std::int64_t total = 0;
    for (auto& [path, data] : files) {
        const fs::path entry = snap / path;
        if (path == "README.md") {
            EXPECT_FALSE(fs::exists(fs::symlink_status(entry))) << "not matched by the patterns";
            continue;
        }
        total += static_cast<std::int64_t>(data.size());
        const std::string etag = etag_of(path);
        ASSERT_TRUE(fs::is_symlink(entry)) << path;
        const std::string expected_link =
            (path.find('/') != std::string::npos ? "../../../blobs/" : "../../blobs/") + etag;
        EXPECT_EQ(fs::read_symlink(entry).string(), expected_link);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repo_dir() / "blobs" / etag)));
        EXPECT_EQ(read_all(entry), data) << path;
    }
    for (auto& f : files_below(repo_dir() / "blobs")) EXPECT_EQ(f.extension(), "") << "left behind: " << f;
    EXPECT_TRUE(fs::exists(cache / ".locks/models--velto-test--tiny-model"));

    // Two tree pages, one HEAD per matched file.
    EXPECT_EQ(count_requests("GET", "/api/models/velto-test/tiny-model/tree/" + kCommit), 2);
    EXPECT_EQ(count_requests("HEAD", "/velto-test/tiny-model/resolve/" + kCommit + "/"), 5);

    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back().total, total);
    EXPECT_EQ(progress.seen.back().completed, total);
    for (std::size_t i = 1; i < progress.seen.size(); ++i)
        EXPECT_GE(progress.seen[i].completed, progress.seen[i - 1].completed);
}

TEST_F(HubTest, SecondRunDownloadsNothing) {
    snapshot(request());
    server.clear_requests();
    ProgressLog progress;
    auto r = request();
    r.progress = progress.callback();
    snapshot(r);
    EXPECT_EQ(count_requests("GET", "/cdn/"), 0);
    EXPECT_EQ(count_requests("GET", "/velto-test/"), 0);
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back().completed, progress.seen.back().total);
}

TEST_F(HubTest, RenamedRepositoryRedirectIsFollowedWithTheToken) {
    const std::string old_path = "/velto-test/old-name/resolve/" + kCommit + "/config.json";
    const std::string new_path = "/velto-test/tiny-model/resolve/" + kCommit + "/config.json";
    server.add_fault(Fault{.path_prefix = new_path, .method = "HEAD", .status = 307, .location = old_path});
    server.add_fault(Fault{.path_prefix = old_path, .method = "HEAD", .status = 307, .location = new_path});
    const fs::path snap = snapshot(request(), "tok");
    EXPECT_EQ(read_all(snap / "config.json"), files[0].second);
    int followed = 0;
    for (auto& req : server.requests())
        if (req.target == old_path) {
            ++followed;
            EXPECT_EQ(req.headers["authorization"], "Bearer tok");
        }
    EXPECT_EQ(followed, 1);
}

TEST_F(HubTest, IdenticalFilesShareOneBlob) {
    std::ofstream(repo_src / "copy-a.safetensors", std::ios::binary) << files[5].second;
    std::ofstream(repo_src / "copy-b.safetensors", std::ios::binary) << files[5].second;
    server.add_repo(kRepo, repo_src, kCommit);
    auto r = request();
    r.patterns = {"copy-*", "sub/"};
    const fs::path snap = snapshot(r);
    for (const char* f : {"copy-a.safetensors", "copy-b.safetensors", "sub/extra.safetensors"})
        EXPECT_EQ(read_all(snap / f), files[5].second) << f;
    EXPECT_EQ(files_below(repo_dir() / "blobs").size(), 1u);
    EXPECT_EQ(count_requests("GET", "/cdn/"), 1);
}

TEST_F(HubTest, InterruptedDownloadResumesWithRange) {
    const std::string sha = server.sha256_of(kRepo, "model-00001-of-00002.safetensors");
    server.add_fault(Fault{.path_prefix = "/cdn/" + sha, .method = "GET", .drop_after_bytes = 100000});
    const fs::path snap = snapshot(request());
    EXPECT_EQ(read_all(snap / "model-00001-of-00002.safetensors"), files[3].second);
    bool resumed = false;
    for (auto& req : server.requests())
        if (req.target == "/cdn/" + sha && req.headers["range"] == "bytes=100000-") resumed = true;
    EXPECT_TRUE(resumed);
}

TEST_F(HubTest, DropsAfterRealProgressDoNotUseUpTheRetries) {
    server.add_generated_file(kRepo, "big.safetensors", 8 << 20, 11);
    const std::string sha = server.sha256_of(kRepo, "big.safetensors");
    // Every answer is cut after 1.5 MiB: six drops, more than the three retries allowed.
    server.add_fault(Fault{.path_prefix = "/cdn/" + sha, .times = -1, .drop_after_bytes = 3 << 19});
    auto r = request();
    r.patterns = {"big.safetensors"};
    const fs::path snap = snapshot(r);
    EXPECT_EQ(fs::file_size(snap / "big.safetensors"), 8u << 20);
    EXPECT_EQ(count_requests("GET", "/cdn/" + sha), 6);
}

TEST_F(HubTest, PartialFileFromAnEarlierRunIsResumedOrRestarted) {
    const std::string sha = server.sha256_of(kRepo, "model-00002-of-00002.safetensors");
    const fs::path partial = repo_dir() / "blobs" / (sha + ".incomplete");
    struct Case {
        std::string prefix;
        bool ranges;
    } cases[] = {
        {files[4].second.substr(0, 5000), true},  // resumed
        {files[4].second.substr(0, 5000), false},  // server ignores Range: restarted
        {std::string(5000, 'x'), true},  // stale bytes: checksum fails, one clean retry
    };
    for (const auto& c : cases) {
        fs::remove_all(cache);
        fs::create_directories(partial.parent_path());
        std::ofstream(partial, std::ios::binary) << c.prefix;
        server.set_accept_ranges(c.ranges);
        const fs::path snap = snapshot(request());
        EXPECT_EQ(read_all(snap / "model-00002-of-00002.safetensors"), files[4].second);
        EXPECT_FALSE(fs::exists(partial));
    }
}

TEST_F(HubTest, HttpAndTransportFailuresGiveTheirErrors) {
    using platform::NetworkCode;
    const std::string info = "/api/models/velto-test/tiny-model/revision/main";
    struct Case {
        Fault fault;
        std::string domain;
        std::int64_t code;
        int expected_attempts;  // requests that reached the faulted path
    } cases[] = {
        {Fault{.path_prefix = info, .status = 404, .x_error_code = "RepoNotFound"}, "velto.hub", 404, 1},
        {Fault{.path_prefix = info, .status = 401}, "velto.hub", 401, 1},
        {Fault{.path_prefix = info, .times = -1, .status = 429}, "velto.hub", 429, 4},
        {Fault{.path_prefix = info, .times = -1, .status = 503}, "velto.hub", 503, 4},
        {Fault{.path_prefix = "/cdn/", .times = -1, .drop_after_bytes = 10}, "velto.network",
         static_cast<std::int64_t>(NetworkCode::ConnectionLost), -1},
        {Fault{.path_prefix = "/velto-test/tiny-model/resolve/",
               .times = -1,
               .status = 404,
               .x_error_code = "EntryNotFound"},
         "velto.hub", 404, -1},
    };
    for (const auto& c : cases) {
        server.clear_faults();
        server.clear_requests();
        server.add_fault(c.fault);
        const auto e = snapshot_error(request());
        EXPECT_EQ(e.domain, c.domain) << c.fault.path_prefix << " " << e.description;
        EXPECT_EQ(e.code, c.code) << e.description;
        if (c.expected_attempts > 0) {
            EXPECT_EQ(count_requests("GET", c.fault.path_prefix), c.expected_attempts);
        }
        for (auto& f : files_below(repo_dir() / "snapshots"))  // only complete blobs are linked
            EXPECT_TRUE(fs::exists(repo_dir() / "snapshots" / f)) << f;
        const std::set<std::string> small = {etag_of("config.json"), etag_of("tokenizer.json")};
        for (auto& f : files_below(repo_dir() / "blobs"))
            if (f.extension() != ".incomplete") {
                EXPECT_TRUE(small.count(f.string())) << "complete only if served: " << f;
            }
    }
    // 429 and 503 that clear up are retried to success.
    for (int status : {429, 503}) {
        fs::remove_all(cache);
        server.clear_faults();
        server.add_fault(Fault{.path_prefix = info, .times = 2, .status = status});
        server.add_fault(Fault{.path_prefix = "/cdn/", .times = 1, .status = status});
        EXPECT_NO_THROW(snapshot(request())) << status;
    }
}

TEST_F(HubTest, UnsafeListingsAndCommitsWriteNothingOutsideTheCache) {
    const std::string listings[] = {
        R"([{"type":"file","path":"../x","size":3,"oid":"a"}])",
        R"([{"type":"file","path":"/tmp/velto-evil","size":3,"oid":"a"}])",
        R"([{"type":"file","path":"a/../../x","size":3,"oid":"a"}])",
        R"([{"type":"file","path":"","size":3,"oid":"a"}])",
        R"({"not":"a list"})",
    };
    for (const auto& listing : listings) {
        server.set_tree_override(kRepo, listing);
        server.clear_requests();
        const auto e = snapshot_error(request());
        EXPECT_TRUE(
            e.is(platform::domain::network, static_cast<std::int64_t>(platform::NetworkCode::BadServerResponse)))
            << listing << ": " << e.description;
        EXPECT_EQ(count_requests("HEAD", "/velto-test/"), 0) << listing;
    }
    server.set_tree_override(kRepo, "[]");
    for (const char* sha : {"../../../../x", "", "0123456789ABCDEF0123456789ABCDEF01234567"}) {
        server.set_sha_override(kRepo, sha);
        const auto e = snapshot_error(request());
        EXPECT_TRUE(
            e.is(platform::domain::network, static_cast<std::int64_t>(platform::NetworkCode::BadServerResponse)))
            << sha;
    }
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists("/tmp/velto-evil"));
    for (auto& f : files_below(root))
        EXPECT_TRUE(f.string().starts_with("src") || f.string().starts_with("cache")) << f;
    EXPECT_FALSE(fs::exists(repo_dir() / "snapshots"));
}

TEST_F(HubTest, TokenReachesHubPathsButNotTheCdn) {
    snapshot(request(), "hf_secret_token");
    int hub = 0, cdn = 0;
    for (auto& req : server.requests()) {
        const bool has = req.headers.count("authorization") != 0;
        if (req.target.rfind("/cdn/", 0) == 0) {
            ++cdn;
            EXPECT_FALSE(has) << req.target;
        } else {
            ++hub;
            EXPECT_EQ(req.headers["authorization"], "Bearer hf_secret_token") << req.target;
        }
    }
    EXPECT_GT(hub, 0);
    EXPECT_EQ(cdn, 3);

    server.add_fault(Fault{.path_prefix = "/api/", .times = -1, .status = 404, .x_error_code = "RepoNotFound"});
    fs::remove_all(cache);
    try {
        snapshot(request(), "hf_secret_token");
        FAIL();
    } catch (const platform::PlatformException& e) {
        EXPECT_EQ(std::string(e.what()).find("hf_secret"), std::string::npos);
    }
}

TEST_F(HubTest, CancelledDownloadStopsWithinASecondAndLeavesNoBlob) {
    server.add_generated_file(kRepo, "big.safetensors", 64 << 20, 7);
    server.set_throttle(1 << 20);
    CancellationToken token;
    std::atomic<bool> started{false};
    auto r = request();
    r.cancellation = token;
    r.progress = [&](const Progress& p) {
        if (p.completed > 600000) started = true;
    };
    auto result = std::async(std::launch::async, [&] { return snapshot_error(r); });
    while (!started) std::this_thread::sleep_for(5ms);
    const auto t0 = std::chrono::steady_clock::now();
    token.cancel();
    const auto e = result.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(e.domain, platform::domain::cancellation);
    const std::string sha = server.sha256_of(kRepo, "big.safetensors");
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / sha));
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo_dir() / "snapshots" / kCommit / "big.safetensors")));
}

TEST_F(HubTest, EightFilesDownloadAtOnceNeverNine) {
    for (int i = 0; i < 10; ++i)
        server.add_generated_file(kRepo, "w" + std::to_string(i) + ".safetensors", 512 << 10, i);
    server.set_throttle(1 << 20);
    auto r = request();
    r.patterns = {"w*"};
    r.max_concurrent_files = 20;  // clamped to 8
    server.reset_connection_stats();
    snapshot(r);
    EXPECT_EQ(server.max_open_connections(), 8);
}

TEST_F(HubTest, StalledServerTimesOut) {
    server.add_fault(Fault{.path_prefix = "/cdn/", .times = -1, .stall_after_bytes = 10, .stall = 10s});
    auto c = config();
    c.low_speed_bytes = 1000;
    c.low_speed_time = 1s;
    c.retry.max_retries = 1;
    Client client(c);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        client.snapshot(*parse_repo_id(kRepo), request());
        FAIL();
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(platform::domain::network, static_cast<std::int64_t>(platform::NetworkCode::TimedOut)))
            << e.error().description;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s);
}

TEST_F(HubTest, CorruptContentLeavesNoBlob) {
    const std::string sha = server.sha256_of(kRepo, "sub/extra.safetensors");
    server.add_fault(Fault{.path_prefix = "/cdn/" + sha, .times = -1, .corrupt = true});
    const auto e = snapshot_error(request());
    EXPECT_TRUE(e.is(platform::domain::network, static_cast<std::int64_t>(platform::NetworkCode::BadServerResponse)))
        << e.description;
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / sha));
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (sha + ".incomplete")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo_dir() / "snapshots" / kCommit / "sub/extra.safetensors")));
}

TEST_F(HubTest, FullDiskIsPosix28) {
    const std::string sha = server.sha256_of(kRepo, "model-00001-of-00002.safetensors");
    fs::create_directories(repo_dir() / "blobs");
    fs::create_symlink("/dev/full", repo_dir() / "blobs" / (sha + ".incomplete"));
    const auto e = snapshot_error(request());
    EXPECT_TRUE(e.is(platform::domain::posix, 28)) << e.domain << " " << e.description;
}

TEST_F(HubTest, LocalFilesOnlyAndOfflineUseTheCache) {
    auto r = request();
    r.local_files_only = true;
    const auto missing = snapshot_error(r);
    EXPECT_TRUE(missing.is(platform::domain::network, static_cast<std::int64_t>(platform::NetworkCode::NotConnected)));

    const fs::path snap = snapshot(request());
    server.clear_requests();
    EXPECT_EQ(snapshot(r), snap);
    EXPECT_TRUE(server.requests().empty());

    // Nothing listens here any more: the downloaded revision still loads.
    auto c = config();
    {
        HubServer gone;
        c.endpoint = gone.endpoint();
    }
    Client offline(c);
    EXPECT_EQ(offline.snapshot(*parse_repo_id(kRepo), request()), snap);
}

TEST_F(HubTest, PlainDownloadWritesARealFile) {
    ProgressLog progress;
    FileRequest r;
    r.progress = progress.callback();
    r.max_bytes = 1 << 20;
    const fs::path dest = root / "speech" / "model.safetensors";
    Client client(config());
    client.download_file(*parse_repo_id(kRepo), "model-00002-of-00002.safetensors", dest, r);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest)));
    EXPECT_EQ(read_all(dest), files[4].second);
    EXPECT_FALSE(fs::exists(root / "speech" / "model.safetensors.incomplete"));
    EXPECT_FALSE(fs::exists(cache));
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back().completed, 200000);
    EXPECT_EQ(progress.seen.back().total, 200000);

    try {
        client.download_file(*parse_repo_id(kRepo), "missing.json", root / "speech" / "missing.json", r);
        FAIL();
    } catch (const platform::PlatformException& e) {
        EXPECT_TRUE(e.error().is(platform::domain::hub, 404)) << e.error().description;
    }
    EXPECT_FALSE(fs::exists(root / "speech" / "missing.json"));
}

}  // namespace
}  // namespace velto::hub
