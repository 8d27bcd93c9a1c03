// Model-hub client: repository snapshots into the shared hub cache, and plain
// file downloads into a folder of the caller's. Qt-free, on libcurl.
//
// Every failure is thrown as velto::platform::PlatformException:
//  - transport failures in the network domain (see error_from_curl),
//  - HTTP statuses in the hub domain with the status as the code,
//  - a full disk as POSIX 28, other file-system failures as their errno,
//  - cancellation as platform::cancellation_error(),
//  - bad server data (unsafe file names, a malformed commit, a size or
//    checksum mismatch) in the network domain as BadServerResponse.
// No error text ever contains the access token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <velto/platform/error.h>

namespace velto::hub {

// ---------------------------------------------------------------------------
// Repository identifiers

struct RepoId {
    std::string owner;
    std::string name;

    std::string str() const { return owner + "/" + name; }
    // "models--<owner>--<name>", the repository's folder in the cache.
    std::string cache_folder_name() const { return "models--" + owner + "--" + name; }
    bool operator==(const RepoId&) const = default;
};

// Parses "owner/name" with the hub's character rules; nullopt when the text
// is not such an identifier (also when the owner part is missing).
std::optional<RepoId> parse_repo_id(std::string_view id);

// The repository kinds the client can fetch.
enum class RepoKind { Model };

// ---------------------------------------------------------------------------
// Environment

// HF_ENDPOINT with trailing "/" removed, else "https://huggingface.co".
std::string endpoint_from_environment();

// The first non-empty token of HF_TOKEN, HUGGING_FACE_HUB_TOKEN, the file at
// HF_TOKEN_PATH, $HF_HOME/token, $XDG_CACHE_HOME/huggingface/token,
// ~/.cache/huggingface/token, ~/.huggingface/token. Line breaks are removed
// and surrounding white space trimmed.
std::optional<std::string> token_from_environment();

// The hub cache root, resolved anew on every call and never created:
// HF_HUB_CACHE (leading "~" expanded), else HF_HOME + "/hub", else
// ~/.cache/huggingface/hub when anything exists there, else the user's caches
// folder (XDG_CACHE_HOME or ~/.cache) + "/huggingface/hub". An empty variable
// counts as absent.
std::filesystem::path huggingface_cache_directory();

// ---------------------------------------------------------------------------
// Cancellation and progress

// A flag the caller sets from any thread; copies share the flag.
class CancellationToken {
public:
    CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Byte counts summed over every file of one operation. The last report of a
// successful operation has completed == total.
struct Progress {
    std::int64_t total = 0;
    std::int64_t completed = 0;
};

// Called from the client's transfer thread; keep it short.
using ProgressCallback = std::function<void(const Progress&)>;

// ---------------------------------------------------------------------------
// The client

struct RetryPolicy {
    int max_retries = 5;  // per request
    std::chrono::milliseconds initial_backoff{1000};  // doubled each retry
    std::chrono::milliseconds max_backoff{8000};
    std::chrono::milliseconds max_total{60000};  // retry budget per request
};

// Upper bounds on every transfer, so a hostile or broken server cannot hold a
// download for ever; each one passed fails the request with a network error.
struct TransferLimits {
    // Each API request (revision, listing page, HEAD) ends within this, as a whole (TimedOut).
    std::chrono::milliseconds api_time{120000};
    // An API answer longer than this is refused (BadServerResponse).
    std::int64_t api_body_bytes = 16 << 20;
    // A file's GET ends within file_time + the bytes still to come / file_min_rate
    // (TimedOut); a resumed try starts a new bound.
    std::chrono::milliseconds file_time{600000};
    std::int64_t file_min_rate = 64 << 10;  // bytes per second
    // A file whose size neither the hub nor the listing gave stops here (BadServerResponse);
    // a plain download stops at its request's max_bytes, when smaller.
    std::int64_t unsized_file_bytes = 64ll << 30;
};

struct ClientConfig {
    std::string endpoint;  // "http(s)://host[:port]", no trailing "/"
    std::optional<std::string> token;  // sent only to the endpoint's own requests
    std::filesystem::path cache_root;  // the hub cache root
    std::chrono::milliseconds connect_timeout{15000};
    // A transfer slower than low_speed_bytes per second for low_speed_time fails
    // with TimedOut, so a stalled server never hangs a load.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
    RetryPolicy retry;
    TransferLimits limits;

    // Endpoint, token and cache root from the environment.
    static ClientConfig from_environment();
};

struct SnapshotRequest {
    RepoKind kind = RepoKind::Model;
    std::string revision = "main";
    // fnmatch patterns on the full path ("*" crosses "/"); a pattern ending in
    // "/" matches everything below it. Empty means every file.
    std::vector<std::string> patterns;
    bool local_files_only = false;  // answer from the cache, no network
    int max_concurrent_files = 8;  // clamped to 1..8
    ProgressCallback progress;
    CancellationToken cancellation;
};

struct FileRequest {
    std::string revision = "main";
    // The largest file the caller accepts when the hub gives no size (a config
    // file: a few MiB; weights: their expected size with a margin); a longer
    // body fails as BadServerResponse, and the time limit follows from it.
    // Required: a request without it is refused.
    std::int64_t max_bytes = 0;
    ProgressCallback progress;
    CancellationToken cancellation;
};

class Client {
public:
    explicit Client(ClientConfig config = ClientConfig::from_environment());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientConfig& config() const;

    // Resolves the revision, downloads every matching file not yet complete
    // into the cache and returns <cache>/models--o--n/snapshots/<commit>.
    std::filesystem::path snapshot(const RepoId& repo, const SnapshotRequest& request);

    // Downloads one repository file to `destination` as a real file (no link,
    // no cache). The bytes go to "<destination>.incomplete" first, which a
    // later call resumes; the destination appears only when complete and
    // checked. A destination already there with the hub's size is kept.
    void download_file(const RepoId& repo, std::string_view path_in_repo, const std::filesystem::path& destination,
                       const FileRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Helpers shared with other libraries and the tests

// Maps a curl result (CURLcode as int) to the network domain; `os_errno` is
// CURLINFO_OS_ERRNO of the failed transfer (ENETUNREACH makes a connect
// failure "not connected"). `detail` is appended to the description.
platform::Error error_from_curl(int curl_code, long os_errno = 0, std::string_view detail = {});

// The hub-domain error for an HTTP status, with a readable English message.
// `x_error_code` is the hub's X-Error-Code header when present.
platform::Error error_from_http_status(long status, std::string_view x_error_code = {}, std::string_view what = {});

// fnmatch with flags 0 on the full path; a pattern ending in "/" gets "*".
bool matches_patterns(std::string_view path, const std::vector<std::string>& patterns);

// True for a relative path of non-empty components, none "." or "..", with no
// backslash or NUL: safe to append below a folder.
bool is_safe_repo_path(std::string_view path);

// True for a 40-character lower-case hexadecimal commit hash.
bool is_commit_hash(std::string_view s);

}  // namespace velto::hub
