#include <velto/hub/testing/server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <limits>
#include <stdexcept>
#include <thread>
#include <ctime>

namespace velto::hub::testing {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string to_hex(const unsigned char* md, unsigned len) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += digits[md[i] >> 4];
        out += digits[md[i] & 15];
    }
    return out;
}

class Digest {
public:
    explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx_, p, n); }
    std::string hex() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx_, md, &len);
        return to_hex(md, len);
    }

private:
    EVP_MD_CTX* ctx_;
};

constexpr std::size_t kBlock = 1 << 20;

struct ServedFile {
    std::string path;
    std::int64_t size = 0;
    bool lfs = false;
    fs::path disk;  // empty: generated
    std::shared_ptr<std::vector<char>> block;  // generated content, repeated
    std::string sha256;
    std::string sha1;

    // Copies bytes [offset, offset + n) into out.
    void read(std::int64_t offset, char* out, std::size_t n, std::ifstream& in) const {
        if (block) {
            std::size_t done = 0;
            while (done < n) {
                const std::size_t at = static_cast<std::size_t>((offset + static_cast<std::int64_t>(done)) % kBlock);
                const std::size_t k = std::min(n - done, kBlock - at);
                std::memcpy(out + done, block->data() + at, k);
                done += k;
            }
        } else {
            in.seekg(offset);
            in.read(out, static_cast<std::streamsize>(n));
        }
    }
};

struct Repo {
    std::string commit;
    std::vector<ServedFile> files;
    std::optional<std::string> tree_override;
    std::optional<std::string> sha_override;
};

std::string status_text(int s) {
    switch (s) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const auto w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::string sha256_hex(const void* data, std::size_t size) {
    Digest d(EVP_sha256());
    d.update(data, size);
    return d.hex();
}

std::string git_blob_sha1_hex(const void* data, std::size_t size) {
    Digest d(EVP_sha1());
    const std::string prefix = "blob " + std::to_string(size);
    d.update(prefix.data(), prefix.size() + 1);
    d.update(data, size);
    return d.hex();
}

struct HubServer::Impl {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mu;
    std::map<std::string, Repo> repos;
    std::vector<Fault> faults;
    std::vector<LoggedRequest> log;
    int page_size = 1000;
    bool accept_ranges = true;
    std::int64_t throttle = 0;
    std::atomic<std::int64_t> body_sent{0};  // since the log was last cleared
    int open = 0;
    int max_open = 0;
    double cpu_seconds = 0;
    std::set<int> conn_fds;
    std::list<std::thread> workers;

    // --- request handling ---------------------------------------------------

    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        const ServedFile* file = nullptr;  // body streamed from here instead
        std::int64_t from = 0, length = 0;
        bool head = false;
    };

    std::optional<Fault> take_fault(const std::string& method, const std::string& target) {
        std::lock_guard lock(mu);
        for (auto& f : faults) {
            if (f.times == 0) continue;
            if (!f.method.empty() && f.method != method) continue;
            if (target.compare(0, f.path_prefix.size(), f.path_prefix) != 0) continue;
            if (f.times > 0) --f.times;
            return f;
        }
        return std::nullopt;
    }

    Repo* find_repo(const std::string& id) {
        auto it = repos.find(id);
        return it == repos.end() ? nullptr : &it->second;
    }

    static Answer not_found(const std::string& code) {
        Answer a;
        a.status = 404;
        a.headers.push_back({"X-Error-Code", code});
        a.body = "{\"error\":\"" + code + "\"}";
        return a;
    }

    Answer route(const std::string& method, const std::string& target,
                 const std::map<std::string, std::string>& headers) {
        std::lock_guard lock(mu);
        const auto q = target.find('?');
        const std::string path = url_decode(target.substr(0, q));
        const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
        auto parts = [](const std::string& p) {
            std::vector<std::string> out;
            std::size_t s = 1;
            while (s <= p.size()) {
                const auto e = p.find('/', s);
                out.push_back(p.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            return out;
        };
        const auto seg = parts(path);
        auto join_from = [&](std::size_t i) {
            std::string r;
            for (; i < seg.size(); ++i) r += (r.empty() ? "" : "/") + seg[i];
            return r;
        };

        if (seg.size() >= 5 && seg[0] == "api" && seg[1] == "models") {
            Repo* repo = find_repo(seg[2] + "/" + seg[3]);
            if (repo == nullptr) return not_found("RepoNotFound");
            const std::string rev = join_from(5);
            if (rev != "main" && rev != repo->commit) return not_found("RevisionNotFound");
            Answer a;
            a.headers.push_back({"Content-Type", "application/json"});
            if (seg[4] == "revision") {
                nlohmann::json j;
                j["sha"] = repo->sha_override.value_or(repo->commit);
                j["siblings"] = nlohmann::json::array();
                for (auto& f : repo->files) j["siblings"].push_back({{"rfilename", f.path}});
                a.body = j.dump();
                return a;
            }
            if (seg[4] == "tree") {
                if (repo->tree_override) {
                    a.body = *repo->tree_override;
                    return a;
                }
                std::size_t cursor = 0;
                if (auto c = query.find("cursor="); c != std::string::npos) cursor = std::stoul(query.substr(c + 7));
                nlohmann::json arr = nlohmann::json::array();
                std::set<std::string> dirs;
                for (std::size_t i = cursor; i < repo->files.size() && i < cursor + static_cast<std::size_t>(page_size);
                     ++i) {
                    const auto& f = repo->files[i];
                    for (auto s = f.path.find('/'); s != std::string::npos; s = f.path.find('/', s + 1))
                        if (dirs.insert(f.path.substr(0, s)).second)
                            arr.push_back({{"type", "directory"},
                                           {"path", f.path.substr(0, s)},
                                           {"oid", std::string(40, '0')},
                                           {"size", 0}});
                    nlohmann::json e = {{"type", "file"}, {"path", f.path}, {"oid", f.sha1}, {"size", f.size}};
                    if (f.lfs) e["lfs"] = {{"oid", f.sha256}, {"size", f.size}, {"pointerSize", 134}};
                    arr.push_back(e);
                }
                if (cursor + static_cast<std::size_t>(page_size) < repo->files.size())
                    a.headers.push_back({"Link", "<http://127.0.0.1:" + std::to_string(port) + "/api/models/" + seg[2] +
                                                     "/" + seg[3] + "/tree/" + rev + "?recursive=true&cursor=" +
                                                     std::to_string(cursor + page_size) + ">; rel=\"next\""});
                a.body = arr.dump();
                return a;
            }
            return not_found("EntryNotFound");
        }

        if (seg.size() >= 5 && seg[2] == "resolve") {
            Repo* repo = find_repo(seg[0] + "/" + seg[1]);
            if (repo == nullptr) {
                Answer a = not_found("RepoNotFound");
                a.status = 401;
                return a;
            }
            const std::string& rev = seg[3];
            if (rev != "main" && rev != repo->commit) return not_found("RevisionNotFound");
            const std::string file = join_from(4);
            auto it = std::find_if(repo->files.begin(), repo->files.end(), [&](auto& f) { return f.path == file; });
            if (it == repo->files.end()) {
                Answer a = not_found("EntryNotFound");
                a.headers.push_back({"X-Repo-Commit", repo->commit});
                return a;
            }
            Answer a;
            a.headers.push_back({"X-Repo-Commit", repo->commit});
            if (it->lfs) {
                a.status = 302;
                a.headers.push_back({"Location", "http://127.0.0.1:" + std::to_string(port) + "/cdn/" + it->sha256});
                a.headers.push_back({"X-Linked-Etag", "\"" + it->sha256 + "\""});
                a.headers.push_back({"X-Linked-Size", std::to_string(it->size)});
                a.headers.push_back({"ETag", "\"" + it->sha1 + "\""});
                a.body = "Found. Redirecting";
                return a;
            }
            a.headers.push_back({"ETag", "\"" + it->sha1 + "\""});
            return serve(*it, method, headers, std::move(a));
        }

        if (seg.size() == 2 && seg[0] == "cdn") {
            for (auto& [id, repo] : repos)
                for (auto& f : repo.files)
                    if (f.lfs && f.sha256 == seg[1]) return serve(f, method, headers, Answer{});
            return not_found("EntryNotFound");
        }
        return not_found("EntryNotFound");
    }

    Answer serve(const ServedFile& f, const std::string& method, const std::map<std::string, std::string>& headers,
                 Answer a) {
        a.file = &f;
        a.head = method == "HEAD";
        a.from = 0;
        a.length = f.size;
        if (accept_ranges) a.headers.push_back({"Accept-Ranges", "bytes"});
        if (auto r = headers.find("range"); r != headers.end() && accept_ranges && r->second.rfind("bytes=", 0) == 0) {
            const std::string spec = r->second.substr(6);
            const auto dash = spec.find('-');
            const std::int64_t start = std::stoll(spec.substr(0, dash));
            std::int64_t end = f.size - 1;
            if (dash + 1 < spec.size()) end = std::min<std::int64_t>(end, std::stoll(spec.substr(dash + 1)));
            if (start >= f.size) {
                Answer bad;
                bad.status = 416;
                bad.headers.push_back({"Content-Range", "bytes */" + std::to_string(f.size)});
                return bad;
            }
            a.status = 206;
            a.from = start;
            a.length = end - start + 1;
            a.headers.push_back({"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                      std::to_string(f.size)});
        }
        return a;
    }

    // Sends headers and body; false when the connection must close.
    bool respond(int fd, const Answer& a, const std::optional<Fault>& fault) {
        if (fault && fault->endless_headers) {
            std::string lines;
            for (int i = 0; i < 1000; ++i) lines += "X-Filler: " + std::to_string(i) + "\r\n";
            if (fault->status_line && !send_all(fd, "HTTP/1.1 200 OK\r\n", 17)) return false;
            while (!stopping && send_all(fd, lines.data(), lines.size())) {}
            return false;
        }
        const std::int64_t length = a.file ? a.length : static_cast<std::int64_t>(a.body.size());
        const bool unsized = fault && (fault->unsized || fault->endless);
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + status_text(a.status) + "\r\n";
        for (auto& [k, v] : a.headers)
            if (!unsized || k != "X-Linked-Size") head += k + ": " + v + "\r\n";
        if (fault)
            for (auto& [k, v] : fault->headers) head += k + ": " + v + "\r\n";
        if (unsized) head += "Connection: close\r\n\r\n";
        else head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        if (!send_all(fd, head.data(), head.size())) return false;
        if (a.head) return !unsized;
        std::int64_t limit = length;
        bool cut = false;
        if (fault && fault->drop_after_bytes >= 0 && fault->drop_after_bytes < limit) {
            limit = fault->drop_after_bytes;
            cut = true;
        }
        if (fault && fault->stall_after_bytes >= 0 && fault->stall_after_bytes < limit) {
            limit = fault->stall_after_bytes;
            cut = true;
        }
        const bool endless = fault && fault->endless;
        if (endless) limit = std::numeric_limits<std::int64_t>::max();
        std::ifstream in;
        if (a.file && !a.file->block) in.open(a.file->disk, std::ios::binary);
        std::vector<char> buf(std::min<std::int64_t>(limit, 1 << 20), 'x');
        const auto start = Clock::now();
        std::int64_t sent = 0;
        while (sent < limit) {
            if (stopping) return false;
            std::int64_t rate = fault && fault->drip_rate > 0 ? fault->drip_rate : 0;
            if (rate == 0 && a.file) {
                std::lock_guard lock(mu);
                rate = throttle;
            }
            // The answer's own bytes, then filler.
            const std::int64_t own = a.file ? length : static_cast<std::int64_t>(a.body.size());
            std::size_t n = static_cast<std::size_t>(
                std::min<std::int64_t>({limit - sent, static_cast<std::int64_t>(buf.size()),
                                        sent < own ? own - sent : static_cast<std::int64_t>(buf.size())}));
            if (rate > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(std::max<std::int64_t>(rate / 20, 1)));
            const char* p = buf.data();
            if (sent < own && a.file) a.file->read(a.from + sent, buf.data(), n, in);
            else if (sent < own) p = a.body.data() + sent;
            else std::fill_n(buf.begin(), n, 'x');
            if (rate > 0) {
                const auto due =
                    start + std::chrono::microseconds((sent + static_cast<std::int64_t>(n)) * 1000000 / rate);
                while (!stopping && Clock::now() < due)
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(50)));
            }
            std::string flipped;
            if (fault && fault->corrupt && sent == 0 && n > 0) {
                flipped.assign(p, n);
                flipped[0] = static_cast<char>(flipped[0] ^ 0x5a);
                p = flipped.data();
            }
            if (!send_all(fd, p, n)) return false;
            sent += static_cast<std::int64_t>(n);
            body_sent += static_cast<std::int64_t>(n);
        }
        if (fault && fault->stall_after_bytes >= 0) {
            const auto until = Clock::now() + fault->stall;
            while (!stopping && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !cut && !unsized;
    }

    void serve_connection(int fd) {
        std::string buf;
        char chunk[8192];
        for (;;) {
            std::size_t end;
            while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
                pollfd pfd{fd, POLLIN, 0};
                const int pr = ::poll(&pfd, 1, 100);
                if (stopping) return;
                if (pr <= 0) continue;
                const auto r = ::recv(fd, chunk, sizeof chunk, 0);
                if (r <= 0) return;
                buf.append(chunk, static_cast<std::size_t>(r));
                if (buf.size() > (1 << 20)) return;
            }
            LoggedRequest req;
            std::size_t line_end = buf.find("\r\n");
            {
                const std::string line = buf.substr(0, line_end);
                const auto s1 = line.find(' ');
                const auto s2 = line.find(' ', s1 + 1);
                if (s1 == std::string::npos || s2 == std::string::npos) return;
                req.method = line.substr(0, s1);
                req.target = line.substr(s1 + 1, s2 - s1 - 1);
            }
            std::size_t pos = line_end + 2;
            while (pos < end) {
                const auto e = buf.find("\r\n", pos);
                const std::string h = buf.substr(pos, e - pos);
                if (const auto c = h.find(':'); c != std::string::npos) {
                    std::string name = h.substr(0, c);
                    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                    std::string value = h.substr(c + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    req.headers[name] = value;
                }
                pos = e + 2;
            }
            buf.erase(0, end + 4);
            {
                std::lock_guard lock(mu);
                log.push_back(req);
            }
            const auto fault = take_fault(req.method, req.target);
            Answer a;
            if (fault && fault->status != 0) {
                a.status = fault->status;
                if (!fault->x_error_code.empty()) a.headers.push_back({"X-Error-Code", fault->x_error_code});
                if (!fault->location.empty()) a.headers.push_back({"Location", fault->location});
                a.body = "{\"error\":\"injected\"}";
                a.head = req.method == "HEAD";
            } else if (fault && fault->drop_after_bytes == 0 && fault->stall_after_bytes < 0) {
                return;  // drop before any answer
            } else {
                a = route(req.method, req.target, req.headers);
                a.head = a.head || req.method == "HEAD";
            }
            if (!respond(fd, a, fault)) return;
        }
    }

    void accept_loop() {
        while (!stopping) {
            pollfd pfd{listen_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            const int fd = ::accept(listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(mu);
            ++open;
            max_open = std::max(max_open, open);
            conn_fds.insert(fd);
            workers.emplace_back([this, fd] {
                serve_connection(fd);
                timespec ts{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
                std::lock_guard l(mu);
                cpu_seconds += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
                --open;
                conn_fds.erase(fd);
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            });
        }
    }
};

HubServer::HubServer() : impl_(std::make_unique<Impl>()) {
    impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listen_fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listen_fd, 64) != 0)
        throw std::runtime_error("bind/listen on 127.0.0.1 failed");
    socklen_t len = sizeof addr;
    ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    impl_->port = ntohs(addr.sin_port);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

HubServer::~HubServer() {
    impl_->stopping = true;
    impl_->acceptor.join();
    {
        std::lock_guard lock(impl_->mu);
        for (int fd : impl_->conn_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Workers finish on their own once their sockets are shut down.
    std::list<std::thread> workers;
    {
        std::lock_guard lock(impl_->mu);
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
    ::close(impl_->listen_fd);
}

std::uint16_t HubServer::port() const { return impl_->port; }
std::string HubServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string HubServer::add_repo(const std::string& id, const fs::path& folder, std::string commit,
                                std::vector<std::string> lfs_suffixes) {
    if (commit.empty()) commit = git_blob_sha1_hex(id.data(), id.size());
    Repo repo;
    repo.commit = commit;
    if (!folder.empty()) {
        std::vector<fs::path> paths;
        for (auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (auto& p : paths) {
            ServedFile f;
            f.path = fs::relative(p, folder).generic_string();
            f.disk = p;
            std::ifstream in(p, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            f.size = static_cast<std::int64_t>(data.size());
            f.sha256 = sha256_hex(data.data(), data.size());
            f.sha1 = git_blob_sha1_hex(data.data(), data.size());
            for (auto& s : lfs_suffixes)
                if (f.path.size() >= s.size() && f.path.compare(f.path.size() - s.size(), s.size(), s) == 0)
                    f.lfs = true;
            repo.files.push_back(std::move(f));
        }
    }
    std::lock_guard lock(impl_->mu);
    impl_->repos[id] = std::move(repo);
    return commit;
}

void HubServer::add_generated_file(const std::string& id, const std::string& path, std::int64_t size,
                                   std::uint32_t seed) {
    ServedFile f;
    f.path = path;
    f.size = size;
    f.lfs = true;
    f.block = std::make_shared<std::vector<char>>(kBlock);
    std::mt19937 rng(seed);
    for (auto& c : *f.block) c = static_cast<char>(rng());
    Digest sha256(EVP_sha256());
    Digest sha1(EVP_sha1());
    const std::string prefix = "blob " + std::to_string(size);
    sha1.update(prefix.data(), prefix.size() + 1);
    for (std::int64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size - done, kBlock));
        sha256.update(f.block->data(), n);
        sha1.update(f.block->data(), n);
        done += static_cast<std::int64_t>(n);
    }
    f.sha256 = sha256.hex();
    f.sha1 = sha1.hex();
    std::lock_guard lock(impl_->mu);
    impl_->repos.at(id).files.push_back(std::move(f));
}

void HubServer::set_tree_override(const std::string& id, std::string json) {
    std::lock_guard lock(impl_->mu);
    impl_->repos.at(id).tree_override = std::move(json);
}
void HubServer::set_sha_override(const std::string& id, std::string sha) {
    std::lock_guard lock(impl_->mu);
    impl_->repos.at(id).sha_override = std::move(sha);
}
void HubServer::set_tree_page_size(int entries) {
    std::lock_guard lock(impl_->mu);
    impl_->page_size = std::max(1, entries);
}
void HubServer::set_accept_ranges(bool on) {
    std::lock_guard lock(impl_->mu);
    impl_->accept_ranges = on;
}
void HubServer::set_throttle(std::int64_t bytes_per_second) {
    std::lock_guard lock(impl_->mu);
    impl_->throttle = bytes_per_second;
}
void HubServer::add_fault(Fault f) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(std::move(f));
}
void HubServer::clear_faults() {
    std::lock_guard lock(impl_->mu);
    impl_->faults.clear();
}
std::vector<LoggedRequest> HubServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}
void HubServer::clear_requests() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
    impl_->body_sent = 0;
}
std::int64_t HubServer::body_bytes_sent() const { return impl_->body_sent.load(); }
int HubServer::max_open_connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->max_open;
}
int HubServer::open_connections() const {
    std::lock_guard lock(impl_->mu);
    return impl_->open;
}
double HubServer::finished_connections_cpu_seconds() const {
    std::lock_guard lock(impl_->mu);
    return impl_->cpu_seconds;
}
void HubServer::reset_connection_stats() {
    std::lock_guard lock(impl_->mu);
    impl_->max_open = impl_->open;
}

std::string HubServer::sha256_of(const std::string& id, const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    for (auto& f : impl_->repos.at(id).files)
        if (f.path == path) return f.sha256;
    return {};
}
std::string HubServer::git_sha1_of(const std::string& id, const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    for (auto& f : impl_->repos.at(id).files)
        if (f.path == path) return f.sha1;
    return {};
}

}  // namespace velto::hub::testing
