// Hostile hubs on loopback: answers without end, dripped bodies, listings that
// loop or overflow, and names that collide in the cache. Each must end as an
// error (or a complete snapshot), never run until cancelled.
#include "hub_fixture.h"

#include <future>

namespace velto::hub {
namespace {

using platform::NetworkCode;

const std::string kRevision = "/api/models/velto-test/tiny-model/revision/main";
const std::string kTree = "/api/models/velto-test/tiny-model/tree/";

// Small bounds, so each hostile answer hits them within a second.
ClientConfig with_small_limits(ClientConfig c) {
    c.retry.max_retries = 0;
    c.low_speed_bytes = 1000;
    c.low_speed_time = 30s;  // the drips below stay above it: only the time limits can end them
    c.limits.api_time = 1s;
    c.limits.api_body_bytes = 64 << 10;
    c.limits.file_time = 1s;
    c.limits.file_min_rate = std::int64_t{1} << 40;  // no extra time for the bytes to come
    c.limits.unsized_file_bytes = 1 << 20;
    return c;
}

struct Outcome {
    std::optional<platform::Error> error;  // none: the snapshot completed
    bool ended = false;  // false: still running after the wait, then cancelled
};

class LimitsTest : public HubTest {
protected:
    // Runs a snapshot that must end by itself; one that does not is cancelled.
    Outcome run(SnapshotRequest r, const ClientConfig& c) {
        CancellationToken cancel;
        r.cancellation = cancel;
        auto result = std::async(std::launch::async, [&]() -> std::optional<platform::Error> {
            try {
                Client(c).snapshot(*parse_repo_id(kRepo), r);
                return std::nullopt;
            } catch (const platform::PlatformException& e) {
                return e.error();
            }
        });
        const bool ended = result.wait_for(30s) == std::future_status::ready;
        if (!ended) cancel.cancel();
        return Outcome{result.get(), ended};
    }
};

TEST_F(LimitsTest, UnboundedAnswersEndAsNetworkErrors) {
    const std::string sha = server.sha256_of(kRepo, "sub/extra.safetensors");
    const std::string big = server.sha256_of(kRepo, "model-00001-of-00002.safetensors");  // 300 kB
    const std::string resolve = "/velto-test/tiny-model/resolve/" + kCommit + "/sub/extra.safetensors";
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        std::optional<std::string> listing;  // replaces the tree listing
        NetworkCode code;
    } cases[] = {
        {"endless revision body",
         {Fault{.path_prefix = kRevision, .endless = true}},
         {},
         NetworkCode::BadServerResponse},
        {"endless listing body", {Fault{.path_prefix = kTree, .endless = true}}, {}, NetworkCode::BadServerResponse},
        {"dripped revision body",
         {Fault{.path_prefix = kRevision, .endless = true, .drip_rate = 4000}},
         {},
         NetworkCode::TimedOut},
        {"dripped file", {Fault{.path_prefix = "/cdn/" + big, .drip_rate = 4000}}, {}, NetworkCode::TimedOut},
        {"file longer than its listed size, no size from the hub",
         {Fault{.path_prefix = resolve, .unsized = true},
          Fault{.path_prefix = "/cdn/" + sha, .unsized = true, .endless = true}},
         {},
         NetworkCode::BadServerResponse},
        {"file without any size, sent for ever",
         {Fault{.path_prefix = resolve, .unsized = true},
          Fault{.path_prefix = "/cdn/" + sha, .unsized = true, .endless = true}},
         R"([{"type":"file","path":"sub/extra.safetensors"}])",
         NetworkCode::BadServerResponse},
        {"next page is the same page",
         {Fault{.path_prefix = kTree,
                .times = -1,
                .headers = {{"Link", "<" + server.endpoint() + kTree + kCommit + "?recursive=true>; rel=\"next\""}}}},
         {},
         NetworkCode::BadServerResponse},
    };
    for (const auto& c : cases) {
        fs::remove_all(cache);
        server.clear_faults();
        server.clear_requests();
        for (const auto& f : c.faults) server.add_fault(f);
        server.set_tree_page_size(1000);
        if (c.listing) server.set_tree_override(kRepo, *c.listing);
        const Outcome out = run(request(), with_small_limits(config()));
        EXPECT_TRUE(out.ended) << c.what << ": ran until cancelled";
        ASSERT_TRUE(out.error) << c.what;
        EXPECT_TRUE(out.error->is(platform::domain::network, static_cast<std::int64_t>(c.code)))
            << c.what << ": " << out.error->domain << " " << out.error->code << " " << out.error->description;
        EXPECT_LE(count_requests("GET", kTree), 1) << c.what << ": the listing is one page";
        for (const auto& f : c.faults) {
            if (f.path_prefix.starts_with("/cdn/")) {
                EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / f.path_prefix.substr(5))) << c.what;
            }
        }
        if (c.listing) server.add_repo(kRepo, repo_src, kCommit);  // drops the override
    }
}

TEST_F(LimitsTest, PlainDownloadWithoutASizeStopsAtTheCallersBound) {
    const std::string config_url = "/velto-test/tiny-model/resolve/main/config.json";
    const std::string weights = "model-00002-of-00002.safetensors";  // 200 kB, through the CDN
    const std::string cdn = "/cdn/" + server.sha256_of(kRepo, weights);
    const Fault no_size{
        .path_prefix = "/velto-test/tiny-model/resolve/main/", .method = "HEAD", .times = -1, .unsized = true};
    struct Case {
        const char* what;
        std::string file;
        Fault body;
        std::int64_t max_bytes;
        std::optional<NetworkCode> code;  // none: downloaded
    } cases[] = {
        {"endless config", "config.json", Fault{.path_prefix = config_url, .method = "GET", .endless = true}, 64 << 10,
         NetworkCode::BadServerResponse},
        // The bound of the time follows from the caller's size, not the client's 1 MiB.
        {"dripped endless config", "config.json",
         Fault{.path_prefix = config_url, .method = "GET", .endless = true, .drip_rate = 4000}, 32 << 10,
         NetworkCode::TimedOut},
        {"weights past the bound", weights, Fault{.path_prefix = cdn, .unsized = true}, 100000,
         NetworkCode::BadServerResponse},
        {"weights that fail their checksum", weights, Fault{.path_prefix = cdn, .corrupt = true, .unsized = true},
         1 << 20, NetworkCode::BadServerResponse},
        {"weights within the bound", weights, Fault{.path_prefix = cdn, .unsized = true}, 1 << 20, std::nullopt},
    };
    ClientConfig c = with_small_limits(config());
    c.limits.file_min_rate = 16 << 10;  // the time limit: 1 s + max_bytes at 16 kB/s
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        server.clear_faults();
        server.add_fault(no_size);
        server.add_fault(k.body);
        const fs::path dest = root / "speech" / k.file;
        fs::remove_all(root / "speech");
        ProgressLog progress;
        FileRequest r;
        r.max_bytes = k.max_bytes;
        r.progress = progress.callback();
        const auto began = std::chrono::steady_clock::now();
        std::optional<platform::Error> error;
        try {
            Client(c).download_file(*parse_repo_id(kRepo), k.file, dest, r);
        } catch (const platform::PlatformException& e) {
            error = e.error();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
        for (const auto& p : progress.seen) EXPECT_LE(p.completed, k.max_bytes);
        if (!k.code) {
            EXPECT_FALSE(error) << error->description;
            EXPECT_EQ(read_all(dest), files[4].second);
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(platform::domain::network, static_cast<std::int64_t>(*k.code)))
            << error->domain << " " << error->code << " " << error->description;
        EXPECT_FALSE(fs::exists(dest));
        if (*k.code == NetworkCode::BadServerResponse) {
            EXPECT_FALSE(fs::exists(dest.string() + ".incomplete"));
        }
    }

    // A caller that states no bound is refused before anything is asked.
    server.clear_requests();
    EXPECT_THROW(Client(c).download_file(*parse_repo_id(kRepo), "config.json", root / "config.json", FileRequest{}),
                 platform::PlatformException);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LimitsTest, ListedSizesBeyondAnyDiskAreABadResponse) {
    const std::string huge = "9200000000000000000";
    const std::string half_pib = std::to_string(std::int64_t{1} << 49);
    const std::string listings[] = {
        // Three sizes that overflow a 64-bit sum.
        R"([{"type":"file","path":"a.safetensors","size":)" + huge +
            R"(},{"type":"file","path":"b.safetensors","size":)" + huge +
            R"(},{"type":"file","path":"c.safetensors","size":)" + huge + "}]",
        // Each one plausible alone, together more than any disk.
        R"([{"type":"file","path":"a.safetensors","size":)" + half_pib +
            R"(},{"type":"file","path":"b.safetensors","lfs":{"size":)" + half_pib +
            R"(}},{"type":"file","path":"c.json","size":)" + half_pib + "}]",
        R"([{"type":"file","path":"a.safetensors","size":18446744073709551615}])",
        R"([{"type":"file","path":"a.safetensors","size":-5}])",
    };
    for (const auto& listing : listings) {
        server.set_tree_override(kRepo, listing);
        server.clear_requests();
        ProgressLog progress;
        auto r = request();
        r.progress = progress.callback();
        const Outcome out = run(r, with_small_limits(config()));
        ASSERT_TRUE(out.error) << listing;
        EXPECT_TRUE(out.error->is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
            << listing << ": " << out.error->description;
        for (const auto& p : progress.seen) EXPECT_GE(p.total, 0) << listing;
        EXPECT_EQ(count_requests("HEAD", "/velto-test/"), 0) << listing;
    }
}

TEST_F(LimitsTest, CacheNamesNeverCollide) {
    // "w.velto-link" was the temporary name of the link to "w".
    for (const char* name : {"w", "w.velto-link", ".w"})
        std::ofstream(repo_src / name, std::ios::binary) << "content of " << name;
    server.add_repo(kRepo, repo_src, kCommit);
    auto r = request();
    r.patterns = {"w.velto-link"};
    snapshot(r);
    r.patterns = {"w*", ".w"};
    const fs::path snap = snapshot(r);
    for (const char* name : {"w", "w.velto-link", ".w"})
        EXPECT_EQ(read_all(snap / name), std::string("content of ") + name) << name;
    for (auto& f : files_below(repo_dir() / "blobs")) EXPECT_NE(f.string()[0], '.') << "left behind: " << f;

    // A tag that is another blob's partial name is refused before anything is written.
    const std::string resolve = "/velto-test/tiny-model/resolve/" + kCommit + "/config.json";
    server.add_fault(Fault{.path_prefix = resolve, .times = -1, .headers = {{"ETag", "\"deadbeef.incomplete\""}}});
    fs::remove_all(cache);
    const auto e = snapshot_error(request());
    EXPECT_TRUE(e.is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
        << e.description;
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / "deadbeef.incomplete"));
}

// A header line of a megabyte, past what curl reads, is the server's fault
// and says so (curl's own code for it reads "Out of memory").
TEST_F(LimitsTest, HeaderTooLongToReadIsABadResponse) {
    server.add_fault(
        Fault{.path_prefix = kRevision, .times = -1, .headers = {{"X-Padding", std::string(1 << 20, 'a')}}});
    const auto e = snapshot_error(request());
    EXPECT_TRUE(e.is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
        << e.domain << " " << e.code << " " << e.description;
    EXPECT_EQ(e.description, "The model hub sent a header too long to read.");
}

// After a redirect the next answer's headers are judged on their own: a
// header too long there, or header lines without end, read as such.
TEST_F(LimitsTest, HeadersTooLongAfterARedirectAreABadResponse) {
    const Fault redirect{
        .path_prefix = kRevision, .times = -1, .status = 302, .location = server.endpoint() + "/moved"};
    const struct {
        const char* what;
        Fault then;
    } cases[] = {
        {"a header too long",
         Fault{.path_prefix = "/moved", .times = -1, .headers = {{"X-Padding", std::string(1 << 20, 'a')}}}},
        {"header lines without end", Fault{.path_prefix = "/moved", .times = -1, .endless_headers = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        server.clear_faults();
        server.clear_requests();
        server.add_fault(redirect);
        server.add_fault(c.then);
        const Outcome out = run(request(), with_small_limits(config()));
        EXPECT_TRUE(out.ended) << "ran until cancelled";
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
            << out.error->domain << " " << out.error->code << " " << out.error->description;
        EXPECT_EQ(out.error->description, "The model hub sent a header too long to read.");
        EXPECT_EQ(count_requests("GET", "/moved"), 1) << "the redirect was followed";
    }
}

// Header lines without end are the server's fault too, whether a status
// line came first or not (curl then refuses the answer as HTTP/0.9); an
// address curl refuses to follow is still one that is not supported.
TEST_F(LimitsTest, EndlessHeaderLinesAreABadResponse) {
    const struct {
        const char* what;
        Fault fault;
        NetworkCode code;
        const char* description;
    } cases[] = {
        {"after the status line", Fault{.path_prefix = kRevision, .times = -1, .endless_headers = true},
         NetworkCode::BadServerResponse, "The model hub sent a header too long to read."},
        {"without a status line",
         Fault{.path_prefix = kRevision, .times = -1, .endless_headers = true, .status_line = false},
         NetworkCode::BadServerResponse, "The model hub sent a response that could not be read."},
        {"a redirect to another protocol",
         Fault{.path_prefix = kRevision, .times = -1, .status = 302, .location = "ftp://127.0.0.1/revision"},
         NetworkCode::UnsupportedUrl, "The model hub address is not supported."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(cache);
        server.clear_faults();
        server.add_fault(c.fault);
        const Outcome out = run(request(), with_small_limits(config()));
        EXPECT_TRUE(out.ended) << "ran until cancelled";
        ASSERT_TRUE(out.error);
        EXPECT_TRUE(out.error->is(platform::domain::network, static_cast<std::int64_t>(c.code)))
            << out.error->domain << " " << out.error->code << " " << out.error->description;
        EXPECT_EQ(out.error->description, c.description);
    }
}

// A SHA-256 tag in capitals is still the file's checksum: the right bytes
// are taken, and bytes that do not match it are refused and leave no blob.
TEST_F(LimitsTest, UpperCaseChecksumsAreChecked) {
    const std::string path = "sub/extra.safetensors", sha = server.sha256_of(kRepo, path);
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Fault capitals{.path_prefix = "/velto-test/tiny-model/resolve/" + kCommit + "/" + path,
                         .times = -1,
                         .headers = {{"X-Linked-Etag", "\"" + upper + "\""}}};
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt ? "corrupt" : "intact");
        fs::remove_all(cache);
        server.clear_faults();
        server.add_fault(capitals);
        if (corrupt) server.add_fault(Fault{.path_prefix = "/cdn/" + sha, .times = -1, .corrupt = true});
        if (!corrupt) {
            const fs::path snap = snapshot(request());
            EXPECT_EQ(read_all(snap / path), files[5].second);
            continue;
        }
        const auto e = snapshot_error(request());
        EXPECT_TRUE(e.is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
            << e.description;
        EXPECT_NE(e.description.find("checksum"), std::string::npos) << e.description;
        EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / upper));
        EXPECT_FALSE(fs::exists(fs::symlink_status(repo_dir() / "snapshots" / kCommit / path)));
    }
}

}  // namespace
}  // namespace velto::hub
