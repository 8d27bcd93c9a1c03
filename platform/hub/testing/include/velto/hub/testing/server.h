// A loopback imitation of the model hub for tests and benchmarks. It listens
// on 127.0.0.1 with an ephemeral port and serves repositories from folders on
// disk (or generated content) with the hub's API:
//   GET  /api/models/<o>/<n>/revision/<rev>           {"sha", "siblings"}
//   GET  /api/models/<o>/<n>/tree/<rev>?recursive=true paginated by Link header
//   HEAD|GET /<o>/<n>/resolve/<rev>/<path>             ETag / X-Repo-Commit;
//        LFS files answer 302 to /cdn/<sha256> with X-Linked-Etag, X-Linked-Size
//   GET  /cdn/<sha256>                                 the bytes, honouring Range
// Faults can be injected per path prefix. Every request is logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::hub::testing {

struct LoggedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
};

struct Fault {
    std::string path_prefix{};  // matched against the request target
    std::string method{};  // empty: any method
    int times = 1;  // how many matching requests it hits; -1: all
    int status = 0;  // answer with this status (0: no status fault)
    std::string x_error_code{};  // X-Error-Code header of the fault answer
    std::string location{};  // Location header of the fault answer (redirects)
    // Drop the connection after sending this many body bytes (-1: off). With
    // status 0 the normal answer is sent and cut short.
    std::int64_t drop_after_bytes = -1;
    // Stop sending after this many body bytes and hold the connection open
    // for `stall` (a stalled server).
    std::int64_t stall_after_bytes = -1;
    std::chrono::milliseconds stall{0};
    bool corrupt = false;  // flip the first byte of the body
    // Headers added after the answer's own (a client that keeps the last one sees these).
    std::vector<std::pair<std::string, std::string>> headers{};
    // No Content-Length or X-Linked-Size: the body ends when the connection closes.
    bool unsized = false;
    // After the body, send filler bytes until the client goes away (implies unsized).
    bool endless = false;
    // Send the body (and filler) at this many bytes per second; 0: at full speed.
    std::int64_t drip_rate = 0;
    // Instead of the answer, header lines until the client goes away: after
    // the status line, or with `status_line` false before any.
    bool endless_headers = false;
    bool status_line = true;
};

class HubServer {
public:
    HubServer();  // starts listening at once
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    std::uint16_t port() const;
    std::string endpoint() const;  // "http://127.0.0.1:<port>"

    // Serves every regular file below `folder` as repository `id` ("o/n") at
    // revision "main" with the given 40-hex commit (derived from the id when
    // empty). Files whose name ends in one of `lfs_suffixes` are LFS files
    // (served through the CDN path). Returns the commit.
    std::string add_repo(const std::string& id, const std::filesystem::path& folder, std::string commit = {},
                         std::vector<std::string> lfs_suffixes = {".safetensors"});

    // Adds an LFS file of `size` bytes of generated content to a repository
    // added before (content: a pseudo-random 1 MiB block from `seed`, repeated).
    void add_generated_file(const std::string& id, const std::string& path, std::int64_t size, std::uint32_t seed);

    // Replaces the tree listing of a repository with this JSON text (for
    // malicious listings); the revision info keeps its commit.
    void set_tree_override(const std::string& id, std::string json);
    // Replaces the commit the revision info answers with (bad commits).
    void set_sha_override(const std::string& id, std::string sha);

    void set_tree_page_size(int entries);  // default 1000
    void set_accept_ranges(bool on);  // default true
    // Per-connection send rate limit in bytes per second (0: unlimited).
    void set_throttle(std::int64_t bytes_per_second);

    void add_fault(Fault f);
    void clear_faults();

    std::vector<LoggedRequest> requests() const;
    void clear_requests();
    // Body bytes handed to the connections since clear_requests, whole
    // sends only (a dripped body: at most one drip past what the client took
    // before it hung up, and the sends that fail after it are not counted).
    std::int64_t body_bytes_sent() const;
    // The most connections that were open at once, and the number now open.
    int max_open_connections() const;
    int open_connections() const;
    void reset_connection_stats();
    // CPU seconds spent by connection threads that have ended (for benchmarks
    // that subtract the server's share of the process time).
    double finished_connections_cpu_seconds() const;

    // The sha256 (hex) and size of a served file.
    std::string sha256_of(const std::string& id, const std::string& path) const;
    std::string git_sha1_of(const std::string& id, const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Hex digests used by the server and by tests.
std::string sha256_hex(const void* data, std::size_t size);
std::string git_blob_sha1_hex(const void* data, std::size_t size);

}  // namespace velto::hub::testing
