#include "xvfb.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

extern char** environ;

namespace velto::test {

namespace {

pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

}  // namespace

Xvfb::Xvfb(std::string screen) : screen_(std::move(screen)) {
    // A random display of our own: parallel tests letting Xvfb pick one
    // (-displayfd alone) can race for the same number. A taken number makes
    // Xvfb exit before it reports ready, and the next number is tried.
    std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int number = 200 + static_cast<int>(random() % 30000);
        if (startOn(number)) {
            display_ = ":" + std::to_string(number);
            ::setenv("DISPLAY", display_.c_str(), 1);
            error_.clear();
            return;
        }
    }
}

bool Xvfb::startOn(int number) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // -displayfd reports the number once the server accepts connections;
    // -noreset keeps it from resetting (and refusing clients) whenever the
    // last client leaves.
    pid_ = spawn({"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                  "-noreset", "-screen", "0", screen_},
                 &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        error_ = "Xvfb could not be started (is the xvfb package installed?)";
        return false;
    }
    std::string reported;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        reported += c;
    }
    close(fds[0]);
    int status = 0;
    if (reported == std::to_string(number) && waitpid(pid_, &status, WNOHANG) == 0) return true;
    kill(pid_, SIGTERM);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    error_ = "Xvfb did not come up on a free display";
    return false;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, nullptr);
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velto::test
