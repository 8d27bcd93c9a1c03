// The hub client: revision and listing requests, then every file through one
// curl multi handle with at most N transfers (and connections) at once.
#include <velto/hub/hub.h>

#include "internal.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace velto::hub {
namespace fs = std::filesystem;
using platform::Error;
using platform::NetworkCode;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void fail(Error e) { platform::raise(std::move(e)); }

Error bad_response(std::string text) {
    return platform::network_error(NetworkCode::BadServerResponse, std::move(text));
}

Error posix_failure(int err, const std::string& what) {
    if (err == ENOSPC) return platform::posix_error(ENOSPC, "There is not enough disk space to download the model.");
    return platform::posix_error(err, what + ": " + std::strerror(err));
}

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::int64_t kProgressResetsRetries = 1 << 20;

// More bytes than any disk holds: a listing or header beyond it is not a real repository.
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 50;

// a + b for byte counts, failing as a bad server response past kMaxBytes.
std::int64_t add_sizes(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &sum) || sum > kMaxBytes)
        fail(bad_response("The model hub listed more data than any disk holds."));
    return sum;
}

// A fresh name in `folder` that no server name can take: blob names never
// start with ".", and the folder holds nothing else.
fs::path temporary_name(const fs::path& folder, std::string_view what) {
    static std::atomic<unsigned> counter{0};
    return folder / ("." + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

bool retryable_status(long s) { return s == 408 || s == 429 || s == 500 || s == 502 || s == 503 || s == 504; }

bool retryable_curl(CURLcode c) {
    switch (c) {
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return true;
    default: return false;
    }
}

std::optional<std::int64_t> parse_size(const std::string& s) {
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Hex digits equal whatever their case (a server may write a checksum in capitals).
bool same_hex(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// sha256 for LFS etags (64 hex), the git blob sha1 for regular ones (40 hex);
// other etags are not checksums and only the size is checked.
class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new()) {}
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void reset(const std::string& etag, std::optional<std::int64_t> size) {
        active_ = false;
        if (etag.size() == 64 && is_hex(etag)) {
            EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
            active_ = true;
        } else if (etag.size() == 40 && is_hex(etag) && size) {
            EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr);
            const std::string prefix = "blob " + std::to_string(*size);
            EVP_DigestUpdate(ctx_, prefix.data(), prefix.size() + 1);  // with the NUL
            active_ = true;
        }
    }
    bool active() const { return active_; }
    void update(const void* p, std::size_t n) {
        if (active_) EVP_DigestUpdate(ctx_, p, n);
    }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < len; ++i) {
            out += digits[md[i] >> 4];
            out += digits[md[i] & 15];
        }
        return out;
    }

private:
    // Either case: a tag is a checksum whatever case the server writes it in.
    static bool is_hex(const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
    }
    EVP_MD_CTX* ctx_;
    bool active_ = false;
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Writes and checksums a file's bytes on a thread of its own, so the transfer
// thread only receives: hashing is the costliest step of a download. When
// its queue is full the transfer is paused (not the thread, which serves the
// other transfers) and `wake` is called once there is room again.
class BlobWriter {
public:
    enum class Push { Taken, Full, Failed };

    BlobWriter(int fd, Hasher& hasher, std::function<void()> wake)
        : fd_(fd), hasher_(hasher), wake_(std::move(wake)), thread_([this] { run(); }) {
        current_.reserve(kBlock + kSlack);
    }
    ~BlobWriter() { finish(); }
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;

    // Takes a copy of the bytes, handed to the thread in blocks of kBlock.
    Push push(const char* p, std::size_t n) {
        if (current_.size() + n >= kBlock) {
            std::lock_guard lock(mu_);
            if (error_ != 0) return Push::Failed;
            if (queue_.size() >= kMaxQueued) {
                waiting_ = true;
                return Push::Full;
            }
        }
        current_.insert(current_.end(), p, p + n);
        if (current_.size() >= kBlock) hand_over();
        return Push::Taken;
    }

    bool has_room() {
        std::lock_guard lock(mu_);
        return queue_.size() < kMaxQueued || error_ != 0;
    }

    // Waits until everything queued is written; the errno of a failed write, or 0.
    int finish() {
        if (!thread_.joinable()) return error_;
        std::unique_lock lock(mu_);
        if (!current_.empty()) {
            queue_.push_back(std::move(current_));
            current_.clear();
        }
        closing_ = true;
        cv_.notify_all();
        lock.unlock();
        thread_.join();
        return error_;
    }

private:
    static constexpr std::size_t kBlock = 1u << 20;
    static constexpr std::size_t kSlack = 1u << 20;  // one receive buffer beyond a block
    static constexpr std::size_t kMaxQueued = 3;  // blocks

    void hand_over() {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(current_));
        current_.clear();
        if (!spare_.empty()) {
            current_ = std::move(spare_.back());
            spare_.pop_back();
        }
        current_.reserve(kBlock + kSlack);
        cv_.notify_all();
    }

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            std::vector<char> buf = std::move(queue_.front());
            queue_.pop_front();
            const bool failed = error_ != 0;
            lock.unlock();
            const int err = failed ? 0 : write_all(buf);
            if (!failed && err == 0) hasher_.update(buf.data(), buf.size());
            lock.lock();
            if (err != 0) error_ = err;
            buf.clear();
            spare_.push_back(std::move(buf));
            if (std::exchange(waiting_, false)) wake_();
        }
    }
    int write_all(const std::vector<char>& buf) const {
        std::size_t off = 0;
        while (off < buf.size()) {
            const auto w = ::write(fd_, buf.data() + off, buf.size() - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += static_cast<std::size_t>(w);
        }
        return 0;
    }

    int fd_;
    Hasher& hasher_;
    std::function<void()> wake_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::vector<char>> queue_;
    std::vector<std::vector<char>> spare_;
    std::vector<char> current_;  // filled by the transfer thread only
    bool waiting_ = false;
    bool closing_ = false;
    int error_ = 0;
    std::thread thread_;
};

// One HTTP request and its response on a reusable easy handle.
struct Exchange {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // set while added
    curl_slist* request_headers = nullptr;
    long status = 0;
    std::map<std::string, std::string> headers;  // of the last response, names lower case
    std::string body;  // bodies not given to `sink`, up to body_cap
    std::int64_t body_cap = 0;
    bool overflowed = false;  // the body passed body_cap and the transfer was stopped
    bool headers_ended = false;  // the last response's blank line came
    char error_text[CURL_ERROR_SIZE] = {};  // curl's own words for the last failure
    // Receives 2xx bodies; returns what the write callback answers curl.
    std::function<std::size_t(const char*, std::size_t)> sink;

    Exchange() : easy(curl_easy_init()) {
        if (easy == nullptr) fail(platform::network_error(NetworkCode::Unknown, "The download could not be started."));
    }
    ~Exchange() {
        detach();
        curl_easy_cleanup(easy);
        curl_slist_free_all(request_headers);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void detach() {
        if (multi != nullptr) curl_multi_remove_handle(multi, easy);
        multi = nullptr;
    }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
        auto* ex = static_cast<Exchange*>(self);
        const std::string_view line(data, size * n);
        if (line.substr(0, 5) == "HTTP/") {
            ex->headers.clear();
            ex->headers_ended = false;
            const auto sp = line.find(' ');
            ex->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            ex->headers[name] = trim(line.substr(colon + 1));
        } else if (line == "\r\n" || line == "\n") {
            ex->headers_ended = true;
        }
        return size * n;
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
        auto* ex = static_cast<Exchange*>(self);
        const std::size_t len = size * n;
        if (ex->sink && ex->status >= 200 && ex->status < 300) return ex->sink(data, len);
        if (static_cast<std::int64_t>(ex->body.size() + len) > ex->body_cap) {
            ex->overflowed = true;
            return 0;
        }
        ex->body.append(data, len);
        return len;
    }
};

enum class Method { Get, Head };

struct RequestOptions {
    Method method = Method::Get;
    bool follow = true;
    bool auth = false;
    std::int64_t range_from = 0;
    std::chrono::milliseconds time_limit{0};  // the whole request, redirects included
};

}  // namespace

// ---------------------------------------------------------------------------

struct Client::Impl {
    ClientConfig config;
    std::string origin;  // of the endpoint: the only place the token goes
    explicit Impl(ClientConfig c) : config(std::move(c)) {
        while (!config.endpoint.empty() && config.endpoint.back() == '/') config.endpoint.pop_back();
        origin = detail::origin_of(config.endpoint);
    }
};

ClientConfig ClientConfig::from_environment() {
    ClientConfig c;
    c.endpoint = endpoint_from_environment();
    c.token = token_from_environment();
    c.cache_root = huggingface_cache_directory();
    return c;
}

Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>(std::move(config))) { ensure_curl_initialised(); }
Client::~Client() = default;
const ClientConfig& Client::config() const { return impl_->config; }

namespace {

// Where one file's bytes go while and after they arrive.
struct Placement {
    fs::path incomplete;
    fs::path final;
    fs::path lock;  // empty: no lock
    fs::path link;  // snapshot entry to point at `final`; empty: none
    std::string link_target;
};

struct FileTask {
    std::string path;  // in the repository
    std::int64_t listed_size = 0;
    bool listed = false;  // the listing gave listed_size

    enum class Stage { Pending, Head, Lock, Get, Done } stage = Stage::Pending;
    Exchange ex;
    std::string head_url;
    int redirects = 0;
    int attempts = 0;
    std::optional<Clock::time_point> failing_since;  // first failure of the current run of retries
    std::optional<Clock::time_point> wake_at;  // retry or lock wait

    std::string etag;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> max_unsized;  // the most bytes without a size; none: the client's bound
    std::string download_url;
    bool download_auth = false;
    Placement place;

    Fd fd;
    Fd lock_fd;
    std::int64_t range_from = 0;
    std::int64_t on_disk = 0;  // bytes in the incomplete file
    std::int64_t counted = 0;  // bytes of this file in the progress
    bool body_started = false;
    bool paused = false;  // waiting for room in the writer
    bool restarted = false;  // a resumed file that failed its check restarts once
    Hasher hasher;
    std::unique_ptr<BlobWriter> writer;  // declared last: stops before fd and hasher go
    std::optional<Error> write_error;

    // Waits for queued writes; records a failed one.
    void finish_writing() {
        if (!writer) return;
        const int err = writer->finish();
        writer.reset();
        if (err != 0 && !write_error) write_error = posix_failure(err, "Could not write the downloaded file");
    }
};

class Session {
public:
    Session(const ClientConfig& config, const std::string& origin, const CancellationToken& cancel,
            const ProgressCallback& progress, int max_concurrent)
        : config_(config),
          origin_(origin),
          cancel_(cancel),
          progress_(progress),
          max_concurrent_(std::clamp(max_concurrent, 1, 8)),
          multi_(curl_multi_init()) {
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(max_concurrent_));
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(max_concurrent_));
    }
    ~Session() {
        tasks_.clear();  // removes their handles before the multi goes
        curl_multi_cleanup(multi_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // A GET of an API URL on the endpoint (token sent), retried; returns the exchange.
    Exchange& fetch(const std::string& url, const std::string& what) {
        api_ = std::make_unique<Exchange>();
        Exchange& ex = *api_;
        int attempt = 0;
        std::optional<Clock::time_point> failing_since;
        for (;;) {
            prepare(ex, url, RequestOptions{Method::Get, true, true, 0, config_.limits.api_time});
            const CURLcode rc = run_one(ex);
            if (ex.overflowed) fail(too_long(what));
            if (rc == CURLE_OK && ex.status >= 200 && ex.status < 300) return ex;
            const bool can_retry = rc == CURLE_OK ? retryable_status(ex.status) : retryable_curl(rc);
            Error err = rc == CURLE_OK ? error_from_http_status(ex.status, ex.header("x-error-code"), what)
                                       : curl_error(ex, rc);
            const auto delay = backoff(attempt, ex);
            if (!failing_since) failing_since = Clock::now();
            if (!can_retry || !within_budget(attempt, *failing_since, delay)) fail(std::move(err));
            ++attempt;
            sleep_for(delay);
        }
    }

    // Downloads every task; throws the first failure.
    void download(std::vector<std::unique_ptr<FileTask>> tasks, std::function<Placement(const FileTask&)> place,
                  std::string expected_commit) {
        tasks_ = std::move(tasks);
        place_ = std::move(place);
        expected_commit_ = std::move(expected_commit);
        for (auto& t : tasks_) total_ = add_sizes(total_, t->listed_size);
        report(true);
        for (;;) {
            check_cancelled();
            std::size_t active = 0, done = 0;
            for (auto& t : tasks_) {
                if (t->stage == FileTask::Stage::Done) ++done;
                else if (t->stage != FileTask::Stage::Pending) ++active;
            }
            if (done == tasks_.size()) break;
            for (auto& t : tasks_) {
                if (active >= static_cast<std::size_t>(max_concurrent_)) break;
                if (t->stage == FileTask::Stage::Pending) {
                    start_head(*t);
                    ++active;
                }
            }
            const auto now = Clock::now();
            auto until = now + 100ms;
            for (auto& t : tasks_) {
                if (!t->wake_at) continue;
                if (*t->wake_at <= now) {
                    t->wake_at.reset();
                    restart(*t);
                } else {
                    until = std::min(until, *t->wake_at);
                }
            }
            for (auto [ex, rc] : step(until)) on_done(task_of(ex), rc);
            report(false);
        }
        completed_ = total_;
        report(true);
    }

private:
    // --- requests -----------------------------------------------------------

    void prepare(Exchange& ex, const std::string& url, const RequestOptions& o) {
        ex.detach();
        curl_easy_reset(ex.easy);
        curl_slist_free_all(ex.request_headers);
        ex.request_headers = nullptr;
        ex.status = 0;
        ex.headers.clear();
        ex.body.clear();
        ex.body_cap = config_.limits.api_body_bytes;
        ex.overflowed = false;
        ex.sink = nullptr;
        ex.headers_ended = false;
        ex.error_text[0] = '\0';
        CURL* e = ex.easy;
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, ex.error_text);
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Once secure, never down to plain http.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, detail::is_https(url) ? "https" : "http,https");
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(o.time_limit.count()));
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, o.follow ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, config_.low_speed_bytes);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.low_speed_time.count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Exchange::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &ex);
        if (o.method == Method::Head) curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        ex.request_headers = curl_slist_append(ex.request_headers, "Accept-Encoding: identity");
        // Only URLs built from the endpoint carry the token; curl drops it on a
        // redirect to another host, and CDN locations never get it.
        if (o.auth && config_.token && detail::origin_of(url) == origin_)
            ex.request_headers =
                curl_slist_append(ex.request_headers, ("authorization: Bearer " + *config_.token).c_str());
        if (o.range_from > 0)
            ex.request_headers =
                curl_slist_append(ex.request_headers, ("Range: bytes=" + std::to_string(o.range_from) + "-").c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex.request_headers);
    }

    void add(Exchange& ex) {
        curl_multi_add_handle(multi_, ex.easy);
        ex.multi = multi_;
    }

    // Drives the transfers until one finishes or `until` passes.
    std::vector<std::pair<Exchange*, CURLcode>> step(Clock::time_point until) {
        std::vector<std::pair<Exchange*, CURLcode>> finished;
        for (;;) {
            check_cancelled();
            resume_paused();
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
                if (m->msg != CURLMSG_DONE) continue;
                Exchange* ex = nullptr;
                curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&ex));
                const CURLcode rc = m->data.result;
                ex->detach();
                finished.emplace_back(ex, rc);
            }
            const auto now = Clock::now();
            if (!finished.empty() || now >= until) return finished;
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(1, wait.count())), nullptr);
        }
    }

    CURLcode run_one(Exchange& ex) {
        add(ex);
        for (;;)
            for (auto [done, rc] : step(Clock::now() + 100ms))
                if (done == &ex) return rc;
    }

    Error too_long(std::string_view what) const {
        return bad_response("The model hub sent an answer longer than " +
                            std::to_string(config_.limits.api_body_bytes) + " bytes for " + std::string(what) + ".");
    }

    Error curl_error(Exchange& ex, CURLcode rc) {
        // A header line past curl's limit (100 kB) is "out of memory" in
        // curl's codes before 8.6 and "too large" after; memory truly
        // running out while the headers come is far less likely.
        // Headers past curl's total limit (300 kB) are a receive error before
        // 8.6, which a lost connection cannot have caused that late in them.
        long header_bytes = 0;
        curl_easy_getinfo(ex.easy, CURLINFO_HEADER_SIZE, &header_bytes);
        const bool header_too_long = (rc == CURLE_OUT_OF_MEMORY && !ex.headers_ended) ||
                                     (rc == CURLE_RECV_ERROR && !ex.headers_ended && header_bytes > 300 * 1024)
#if LIBCURL_VERSION_NUM >= 0x080600
                                     || rc == CURLE_TOO_LARGE
#endif
            ;
        if (header_too_long) return bad_response("The model hub sent a header too long to read.");
        // An answer without a status line is refused as HTTP/0.9 under the
        // code of an unsupported address: it is an answer that cannot be read.
        if (rc == CURLE_UNSUPPORTED_PROTOCOL &&
            std::string_view(ex.error_text).find("HTTP/0.9") != std::string_view::npos)
            rc = CURLE_WEIRD_SERVER_REPLY;
        long os_errno = 0;
        curl_easy_getinfo(ex.easy, CURLINFO_OS_ERRNO, &os_errno);
        return error_from_curl(rc, os_errno);
    }

    std::chrono::milliseconds backoff(int attempt, const Exchange& ex) const {
        auto d = config_.retry.initial_backoff * (1 << std::min(attempt, 20));
        if (auto ra = parse_size(ex.header("retry-after")))
            d = std::max<std::chrono::milliseconds>(d, std::chrono::seconds(std::min<std::int64_t>(*ra, 3600)));
        return std::min(d, config_.retry.max_backoff);
    }
    bool within_budget(int attempt, Clock::time_point start, std::chrono::milliseconds delay) const {
        return attempt < config_.retry.max_retries && Clock::now() - start + delay <= config_.retry.max_total;
    }

    void sleep_for(std::chrono::milliseconds d) {
        const auto until = Clock::now() + d;
        while (Clock::now() < until) {
            check_cancelled();
            std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), 50ms));
        }
    }

    void check_cancelled() const {
        if (cancel_.cancelled()) fail(platform::cancellation_error());
    }

    // --- progress -----------------------------------------------------------

    void report(bool force) {
        if (!progress_) return;
        const auto now = Clock::now();
        if (!force && (now - last_report_ < 50ms || completed_ == last_completed_)) return;
        last_report_ = now;
        last_completed_ = completed_;
        progress_(Progress{total_, std::min(completed_, total_)});
    }
    void count(FileTask& t, std::int64_t delta) {
        t.counted += delta;
        completed_ += delta;
    }

    // --- per-file stages ----------------------------------------------------

    FileTask& task_of(Exchange* ex) {
        for (auto& t : tasks_)
            if (&t->ex == ex) return *t;
        fail(platform::network_error(NetworkCode::Unknown, "Internal download error."));
    }

    void restart(FileTask& t) {
        if (t.stage == FileTask::Stage::Head) start_head(t);
        else if (t.stage == FileTask::Stage::Lock) try_lock(t);
        else if (t.stage == FileTask::Stage::Get) start_get(t);
    }

    void start_head(FileTask& t) {
        t.stage = FileTask::Stage::Head;
        prepare(t.ex, t.head_url, RequestOptions{Method::Head, false, true, 0, config_.limits.api_time});
        add(t.ex);
    }

    // Schedules another try of the current stage, or fails.
    void retry_or_fail(FileTask& t, Error err) {
        const auto delay = backoff(t.attempts, t.ex);
        if (!t.failing_since) t.failing_since = Clock::now();
        if (!within_budget(t.attempts, *t.failing_since, delay)) fail(std::move(err));
        ++t.attempts;
        t.wake_at = Clock::now() + delay;
    }

    void on_done(FileTask& t, CURLcode rc) {
        if (t.stage == FileTask::Stage::Head) on_head_done(t, rc);
        else if (t.stage == FileTask::Stage::Get) on_get_done(t, rc);
    }

    void on_head_done(FileTask& t, CURLcode rc) {
        Exchange& ex = t.ex;
        if (ex.overflowed) fail(too_long(t.path));
        if (rc != CURLE_OK) {
            if (retryable_curl(rc)) return retry_or_fail(t, curl_error(ex, rc));
            fail(curl_error(ex, rc));
        }
        const bool redirect = ex.status >= 300 && ex.status < 400;
        if (!redirect && (ex.status < 200 || ex.status >= 300)) {
            Error err = error_from_http_status(ex.status, ex.header("x-error-code"), t.path);
            if (retryable_status(ex.status)) return retry_or_fail(t, std::move(err));
            fail(std::move(err));
        }
        if (redirect) {
            const std::string location = ex.header("location");
            if (location.empty()) fail(bad_response("The model hub sent a redirect without a location."));
            if (location[0] == '/' && location.substr(0, 2) != "//") {
                // A renamed repository: still the hub, so follow with the token.
                if (++t.redirects > 10)
                    fail(platform::network_error(NetworkCode::TooManyRedirects,
                                                 "The model hub redirected too many times."));
                t.head_url = origin_ + location;
                return start_head(t);
            }
            // "//host/path" keeps the hub's scheme.
            t.download_url =
                location.substr(0, 2) == "//" ? origin_.substr(0, origin_.find(':')) + ":" + location : location;
            if (!detail::redirect_allowed(t.head_url, t.download_url))
                fail(bad_response("The model hub redirected " + t.path + " to an insecure or unsupported address."));
            t.download_auth = false;
        } else {
            t.download_url = t.head_url;
            t.download_auth = true;
        }
        const std::string commit = ex.header("x-repo-commit");
        if (commit.empty())
            fail(bad_response("The server did not answer like the model hub (no commit for " + t.path + ")."));
        if (!expected_commit_.empty() && commit != expected_commit_)
            fail(bad_response("The model hub answered with another commit for " + t.path + "."));
        std::string raw = ex.header("x-linked-etag");
        if (raw.empty()) raw = ex.header("etag");
        auto etag = detail::normalise_etag(raw);
        if (!etag) fail(bad_response("The model hub sent no usable version tag for " + t.path + "."));
        t.etag = *etag;
        t.size = parse_size(ex.header("x-linked-size"));
        if (!t.size && !redirect) t.size = parse_size(ex.header("content-length"));
        // Without a size from the hub, the listing's is the one to hold the file to.
        if (!t.size && t.listed) t.size = t.listed_size;
        if (t.size && *t.size != t.listed_size) {
            total_ = add_sizes(total_ - t.listed_size, *t.size);
            t.listed_size = *t.size;
        }
        t.place = place_(t);
        t.attempts = 0;
        t.failing_since.reset();
        if (finish_if_present(t)) return;
        try_lock(t);
    }

    // A file whose final copy is already there with the right size is done.
    bool finish_if_present(FileTask& t) {
        struct stat st {};
        if (::stat(t.place.final.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (t.size && st.st_size != *t.size) return false;
        count(t, t.listed_size - t.counted);
        complete(t);
        return true;
    }

    void try_lock(FileTask& t) {
        t.stage = FileTask::Stage::Lock;
        if (!t.place.lock.empty()) {
            if (!t.lock_fd) {
                std::error_code ec;
                fs::create_directories(t.place.lock.parent_path(), ec);
                t.lock_fd = Fd(::open(t.place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
                if (!t.lock_fd) fail(posix_failure(errno, "Could not create a lock file in the model cache"));
            }
            if (::flock(t.lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) fail(posix_failure(errno, "Could not lock a model file"));
                t.wake_at = Clock::now() + 100ms;  // another download of the same blob runs
                return;
            }
            if (finish_if_present(t)) return;
        }
        start_get(t);
    }

    void start_get(FileTask& t) {
        t.stage = FileTask::Stage::Get;
        std::error_code ec;
        fs::create_directories(t.place.incomplete.parent_path(), ec);
        if (ec) fail(posix_failure(ec.value(), "Could not create the download folder"));
        t.fd = Fd(::open(t.place.incomplete.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!t.fd) fail(posix_failure(errno, "Could not write the downloaded file"));
        struct stat st {};
        ::fstat(t.fd.get(), &st);
        std::int64_t existing = st.st_size;
        if (existing > byte_cap(t)) existing = 0;
        if (existing == 0 && st.st_size != 0 && ::ftruncate(t.fd.get(), 0) != 0)
            fail(posix_failure(errno, "Could not write the downloaded file"));
        t.hasher.reset(t.etag, t.size);
        if (existing > 0 && !hash_prefix(t, existing)) existing = 0;
        t.on_disk = existing;
        t.range_from = existing;
        count(t, existing - t.counted);
        if (t.size && existing == *t.size) return finish_get(t);  // complete but not yet renamed

        if (t.size) {
            struct statvfs vfs {};
            std::uint64_t free_bytes = 0;
            if (::statvfs(t.place.incomplete.parent_path().c_str(), &vfs) == 0 &&
                !__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                                        static_cast<std::uint64_t>(vfs.f_frsize), &free_bytes) &&
                free_bytes < static_cast<std::uint64_t>(*t.size - existing))
                fail(platform::posix_error(ENOSPC, "There is not enough disk space to download the model."));
        }
        ::lseek(t.fd.get(), existing, SEEK_SET);
        t.body_started = false;
        t.write_error.reset();
        const std::int64_t to_come = byte_cap(t) - existing;
        const auto time_limit =
            config_.limits.file_time +
            std::chrono::milliseconds(to_come / std::max<std::int64_t>(config_.limits.file_min_rate, 1) * 1000);
        prepare(t.ex, t.download_url, RequestOptions{Method::Get, true, t.download_auth, existing, time_limit});
        t.writer = std::make_unique<BlobWriter>(t.fd.get(), t.hasher, [m = multi_] { curl_multi_wakeup(m); });
        t.paused = false;
        t.ex.sink = [this, &t](const char* p, std::size_t n) { return write_body(t, p, n); };
        add(t.ex);
    }

    // Feeds the bytes already on disk to the checksum; false when unreadable.
    bool hash_prefix(FileTask& t, std::int64_t bytes) {
        if (!t.hasher.active()) return true;
        Fd in(::open(t.place.incomplete.c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return false;
        std::vector<char> buf(1 << 20);
        while (bytes > 0) {
            const auto r =
                ::read(in.get(), buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(bytes, buf.size())));
            if (r <= 0) return false;
            t.hasher.update(buf.data(), static_cast<std::size_t>(r));
            bytes -= r;
        }
        return true;
    }

    void truncate_to_zero(FileTask& t) {
        if (::ftruncate(t.fd.get(), 0) != 0 || ::lseek(t.fd.get(), 0, SEEK_SET) != 0) return;
        t.hasher.reset(t.etag, t.size);
        t.on_disk = 0;
        count(t, -t.counted);
    }

    std::size_t write_body(FileTask& t, const char* p, std::size_t n) {
        if (!t.body_started) {
            t.body_started = true;
            // A server that ignores the range sends the whole file again.
            if (t.range_from > 0 && t.ex.status == 200) truncate_to_zero(t);
        }
        if (t.on_disk + static_cast<std::int64_t>(n) > byte_cap(t)) {
            t.write_error = bad_response("The model hub sent more data than expected for " + t.path + ".");
            return 0;
        }
        switch (t.writer->push(p, n)) {
        case BlobWriter::Push::Full: t.paused = true; return CURL_WRITEFUNC_PAUSE;
        case BlobWriter::Push::Failed: t.finish_writing(); return 0;
        case BlobWriter::Push::Taken: break;
        }
        t.on_disk += static_cast<std::int64_t>(n);
        count(t, static_cast<std::int64_t>(n));
        return n;
    }

    // The most bytes a file may have: its size, else the caller's bound or a generous one.
    std::int64_t byte_cap(const FileTask& t) const {
        return t.size ? *t.size
                      : std::min(t.max_unsized.value_or(config_.limits.unsized_file_bytes),
                                 config_.limits.unsized_file_bytes);
    }

    // Transfers paused for a full writer continue once it has room.
    void resume_paused() {
        for (auto& t : tasks_)
            if (t->paused && t->writer && t->writer->has_room()) {
                t->paused = false;
                curl_easy_pause(t->ex.easy, CURLPAUSE_CONT);
            }
    }

    void on_get_done(FileTask& t, CURLcode rc) {
        Exchange& ex = t.ex;
        t.finish_writing();
        if (ex.overflowed) fail(too_long(t.path));
        if (t.write_error) {
            if (!t.write_error->in(platform::domain::posix)) discard(t);
            fail(*t.write_error);
        }
        if (rc != CURLE_OK) {
            t.fd.reset();
            if (t.on_disk - t.range_from >= kProgressResetsRetries) {
                // A long download that got far before the drop starts a fresh run of retries.
                t.attempts = 0;
                t.failing_since.reset();
            }
            if (retryable_curl(rc)) return retry_or_fail(t, curl_error(ex, rc));
            fail(curl_error(ex, rc));
        }
        if (ex.status == 416 && t.range_from > 0) {
            // The partial file does not fit what the server has: start over.
            truncate_to_zero(t);
            t.fd.reset();
            return retry_or_fail(t, error_from_http_status(416, {}, t.path));
        }
        if (ex.status < 200 || ex.status >= 300) {
            t.fd.reset();
            Error err = error_from_http_status(ex.status, ex.header("x-error-code"), t.path);
            if (retryable_status(ex.status)) return retry_or_fail(t, std::move(err));
            fail(std::move(err));
        }
        finish_get(t);
    }

    // Checks size and checksum, then moves the file into place.
    void finish_get(FileTask& t) {
        // On disk before the rename: a blob whose tag is no checksum is later trusted by its size alone.
        if (::fsync(t.fd.get()) != 0 && errno != EINVAL)
            fail(posix_failure(errno, "Could not write the downloaded file"));
        t.fd.reset();
        std::string problem;
        if (t.size && t.on_disk != *t.size)
            problem = "Consistency check failed: " + t.path + " should be " + std::to_string(*t.size) + " bytes, got " +
                      std::to_string(t.on_disk) + ".";
        else if (t.hasher.active() && !same_hex(t.hasher.hex(), t.etag))
            problem = "Consistency check failed: the checksum of " + t.path + " does not match.";
        if (!problem.empty()) {
            const bool resumed = t.range_from > 0;
            discard(t);
            if (resumed && !t.restarted) {
                // The partial file may be left from other content: one clean try.
                t.restarted = true;
                return start_get(t);
            }
            fail(bad_response(problem));
        }
        std::error_code ec;
        fs::rename(t.place.incomplete, t.place.final, ec);
        if (ec) fail(posix_failure(ec.value(), "Could not store the downloaded file"));
        complete(t);
    }

    void discard(FileTask& t) {
        t.fd.reset();
        std::error_code ec;
        fs::remove(t.place.incomplete, ec);
        count(t, -t.counted);
        t.on_disk = 0;
    }

    void complete(FileTask& t) {
        if (!t.place.link.empty()) link_into_snapshot(t.place);
        t.lock_fd.reset();  // closing releases the lock
        t.stage = FileTask::Stage::Done;
    }

    static void link_into_snapshot(const Placement& p) {
        std::error_code ec;
        fs::create_directories(p.link.parent_path(), ec);
        if (ec) fail(posix_failure(ec.value(), "Could not create the snapshot folder"));
        if (fs::is_symlink(fs::symlink_status(p.link, ec)) && fs::read_symlink(p.link, ec) == p.link_target) return;
        // Replace whatever is there in one step: a new link, renamed over it.
        const fs::path tmp = temporary_name(p.final.parent_path(), "link");
        fs::create_symlink(p.link_target, tmp, ec);
        if (ec) {
            // File systems without links get a copy.
            fs::copy_file(p.final, tmp, fs::copy_options::overwrite_existing, ec);
            if (ec) fail(posix_failure(ec.value(), "Could not place a file in the snapshot folder"));
        }
        fs::rename(tmp, p.link, ec);
        if (ec) {
            const int err = ec.value();
            fs::remove(tmp, ec);
            fail(posix_failure(err, "Could not place a file in the snapshot folder"));
        }
    }

    const ClientConfig& config_;
    const std::string& origin_;
    CancellationToken cancel_;
    const ProgressCallback& progress_;
    int max_concurrent_;
    CURLM* multi_;
    std::unique_ptr<Exchange> api_;
    std::vector<std::unique_ptr<FileTask>> tasks_;
    std::function<Placement(const FileTask&)> place_;
    std::string expected_commit_;
    std::int64_t total_ = 0;
    std::int64_t completed_ = 0;
    std::int64_t last_completed_ = -1;
    Clock::time_point last_report_{};
};

std::optional<std::string> read_ref(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s = trim(s);
    if (!is_commit_hash(s)) return std::nullopt;
    return s;
}

void write_ref(const fs::path& p, const std::string& commit) {
    if (read_ref(p) == commit) return;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    const fs::path tmp = temporary_name(p.parent_path(), "ref");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << commit;
        if (!out.flush()) fail(posix_failure(errno ? errno : EIO, "Could not write the model cache"));
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        const int err = ec.value();
        fs::remove(tmp, ec);
        fail(posix_failure(err, "Could not write the model cache"));
    }
}

// The snapshot folder the cache holds for `revision`, if any.
std::optional<fs::path> cached_snapshot(const fs::path& repo_dir, const std::string& revision) {
    std::string commit = revision;
    if (!is_commit_hash(commit)) {
        auto ref = read_ref(repo_dir / "refs" / revision);
        if (!ref) return std::nullopt;
        commit = *ref;
    }
    std::error_code ec;
    fs::path snap = repo_dir / "snapshots" / commit;
    if (!fs::is_directory(snap, ec)) return std::nullopt;
    return snap;
}

// The size a listing entry gives (the LFS size first), if any; fails on one no disk holds.
std::optional<std::int64_t> listed_size(const nlohmann::json& item) {
    const nlohmann::json* size = nullptr;
    if (item.contains("lfs") && item["lfs"].is_object() && item["lfs"].contains("size") &&
        item["lfs"]["size"].is_number())
        size = &item["lfs"]["size"];
    else if (item.contains("size") && item["size"].is_number()) size = &item["size"];
    if (size == nullptr) return std::nullopt;
    if (!size->is_number_integer() || (size->is_number_unsigned() && size->get<std::uint64_t>() > kMaxBytes) ||
        size->get<std::int64_t>() < 0 || size->get<std::int64_t>() > kMaxBytes)
        fail(bad_response("The model hub listed an impossible file size."));
    return size->get<std::int64_t>();
}

std::unique_ptr<FileTask> make_task(std::string path, std::optional<std::int64_t> size, std::string head_url) {
    auto t = std::make_unique<FileTask>();
    t->path = std::move(path);
    t->listed_size = size.value_or(0);
    t->listed = size.has_value();
    t->head_url = std::move(head_url);
    return t;
}

}  // namespace

fs::path Client::snapshot(const RepoId& repo, const SnapshotRequest& request) {
    const ClientConfig& cfg = impl_->config;
    const std::string revision = request.revision.empty() ? "main" : request.revision;
    if (!is_commit_hash(revision) && !is_safe_repo_path(revision))
        fail(platform::make_error(platform::domain::runtime, 1, "Invalid revision: '" + revision + "'."));
    const fs::path repo_dir = cfg.cache_root / repo.cache_folder_name();

    if (request.local_files_only) {
        if (auto snap = cached_snapshot(repo_dir, revision)) return *snap;
        fail(platform::network_error(NetworkCode::NotConnected,
                                     "The model " + repo.str() + " is not in the local cache and downloading is off."));
    }

    Session session(cfg, impl_->origin, request.cancellation, request.progress, request.max_concurrent_files);
    const std::string api = cfg.endpoint + "/api/models/" + repo.owner + "/" + repo.name;
    std::string commit = revision;
    if (!is_commit_hash(revision)) {
        try {
            Exchange& ex = session.fetch(api + "/revision/" + detail::percent_encode(revision, false), repo.str());
            const auto info = nlohmann::json::parse(ex.body, nullptr, false);
            if (!info.is_object() || !info.contains("sha") || !info["sha"].is_string() ||
                !is_commit_hash(info["sha"].get<std::string>()))
                fail(bad_response("The model hub sent no valid commit for " + repo.str() + "."));
            commit = info["sha"].get<std::string>();
        } catch (const platform::PlatformException& e) {
            // Offline with the revision already downloaded: use what is there.
            if (e.error().in(platform::domain::network) &&
                !e.error().is(platform::domain::network, static_cast<std::int64_t>(NetworkCode::BadServerResponse)))
                if (auto snap = cached_snapshot(repo_dir, revision)) return *snap;
            throw;
        }
    }

    // The listing, every page; every name checked before it becomes a path.
    struct Entry {
        std::string path;
        std::optional<std::int64_t> size;
    };
    std::vector<Entry> entries;
    std::int64_t listed_total = 0;
    std::string url = api + "/tree/" + commit + "?recursive=true";
    std::set<std::string> pages;
    for (int page = 0; !url.empty(); ++page) {
        if (page >= 10000) fail(bad_response("The model hub's file listing does not end."));
        if (!pages.insert(url).second) fail(bad_response("The model hub's file listing repeats a page."));
        Exchange& ex = session.fetch(url, repo.str());
        const auto list = nlohmann::json::parse(ex.body, nullptr, false);
        if (!list.is_array())
            fail(bad_response("The model hub sent an unreadable file listing for " + repo.str() + "."));
        for (const auto& item : list) {
            if (!item.is_object() || item.value("type", "") != "file") continue;
            const auto& p = item.contains("path") ? item["path"] : nlohmann::json();
            if (!p.is_string() || !is_safe_repo_path(p.get<std::string>()))
                fail(bad_response("The model hub listed an unsafe file name in " + repo.str() + "."));
            const auto size = listed_size(item);
            if (size) listed_total = add_sizes(listed_total, *size);
            entries.push_back({p.get<std::string>(), size});
        }
        url.clear();
        if (auto next = detail::next_link(ex.header("link"))) {
            url = (*next)[0] == '/' ? impl_->origin + *next : *next;
            if (detail::origin_of(url) != impl_->origin)
                fail(bad_response("The model hub's file listing points to another server."));
        }
    }

    const fs::path snap_dir = repo_dir / "snapshots" / commit;
    std::vector<std::unique_ptr<FileTask>> tasks;
    std::vector<std::string> seen;
    for (auto& e : entries) {
        if (!matches_patterns(e.path, request.patterns)) continue;
        if (std::find(seen.begin(), seen.end(), e.path) != seen.end()) continue;
        seen.push_back(e.path);
        tasks.push_back(make_task(e.path, e.size,
                                  cfg.endpoint + "/" + repo.owner + "/" + repo.name + "/resolve/" + commit + "/" +
                                      detail::percent_encode(e.path, true)));
    }

    if (revision != commit) write_ref(repo_dir / "refs" / revision, commit);
    std::error_code ec;
    fs::create_directories(snap_dir, ec);
    if (ec) fail(posix_failure(ec.value(), "Could not create the model cache"));

    const fs::path blobs = repo_dir / "blobs";
    const fs::path locks = cfg.cache_root / ".locks" / repo.cache_folder_name();
    session.download(
        std::move(tasks),
        [&](const FileTask& t) {
            return Placement{blobs / (t.etag + ".incomplete"), blobs / t.etag, locks / (t.etag + ".lock"),
                             snap_dir / t.path, detail::relative_blob_link(t.path, t.etag)};
        },
        commit);
    return snap_dir;
}

void Client::download_file(const RepoId& repo, std::string_view path_in_repo, const fs::path& destination,
                           const FileRequest& request) {
    const ClientConfig& cfg = impl_->config;
    const std::string path(path_in_repo);
    if (!is_safe_repo_path(path))
        fail(platform::make_error(platform::domain::runtime, 1, "Invalid file name: '" + path + "'."));
    if (request.max_bytes <= 0)
        fail(platform::make_error(platform::domain::runtime, 1, "No size limit was given for '" + path + "'."));
    const std::string revision = request.revision.empty() ? "main" : request.revision;
    Session session(cfg, impl_->origin, request.cancellation, request.progress, 1);
    std::vector<std::unique_ptr<FileTask>> tasks;
    tasks.push_back(make_task(path, std::nullopt,
                              cfg.endpoint + "/" + repo.owner + "/" + repo.name + "/resolve/" +
                                  detail::percent_encode(revision, false) + "/" + detail::percent_encode(path, true)));
    tasks.back()->max_unsized = request.max_bytes;
    fs::path incomplete = destination;
    incomplete += ".incomplete";
    session.download(std::move(tasks),
                     [&](const FileTask&) {
                         return Placement{incomplete, destination, {}, {}, {}};
                     },
                     {});
}

}  // namespace velto::hub
