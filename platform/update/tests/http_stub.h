// A one-route HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class HttpStub {
public:
    HttpStub();
    ~HttpStub();

    // What every request gets from now on.
    void respond(int status, std::string body, int delayMs = 0);
    std::string url(const std::string& path = "/appcast.xml") const;
    int requests() const { return requests_.load(); }

private:
    void serve();
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    int delayMs_ = 0;
    std::thread thread_;
};
