#include "http_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

HttpStub::HttpStub() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 16) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpStub::~HttpStub() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
}

void HttpStub::respond(int status, std::string body, int delayMs) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    delayMs_ = delayMs;
}

std::string HttpStub::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void HttpStub::serve() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 1000) <= 0) break;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        ++requests_;
        int status, delay;
        std::string body;
        {
            std::lock_guard lock(mutex_);
            status = status_, body = body_, delay = delayMs_;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/xml\r\n" +
                                 "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        const std::string out = head + body;
        size_t sent = 0;
        while (!stop_ && sent < out.size()) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::close(fd);
    }
}
