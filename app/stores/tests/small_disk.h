// A 64 KiB tmpfs that a test fills to the last byte: the full-disk case of
// the stores. Mounting needs root; elsewhere mounted() is false and the test
// skips with a message saying so.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

#include "velto/engine/log_sink.h"

class SmallDisk {
public:
    static constexpr const char* kSkipMessage =
        "the full-disk case mounts a 64 KiB tmpfs, which needs root: run this test as root to include it";

    SmallDisk() {
        if (::geteuid() != 0 || !dir_.isValid()) return;
        mounted_ = ::mount("tmpfs", path_().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }

    // Fills the disk with a filler file until at most `leave` bytes are free.
    void fill(long leave = 0) {
        const std::string filler = path_() + "/.filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {}
        if (leave > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            if (::ftruncate(fd, size > leave ? size - leave : 0) != 0) {}
        }
        ::close(fd);
    }
    // Frees the disk again.
    void release() { ::unlink((path_() + "/.filler").c_str()); }

private:
    std::string path_() const { return dir_.path().toStdString(); }
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Every line written, as "category: message".
struct CapturedLog final : velto::engine::LogSink {
    std::vector<std::string> lines;
    void write(Level, std::string_view category, std::string_view message) override {
        lines.push_back(std::string(category) + ": " + std::string(message));
    }
};
