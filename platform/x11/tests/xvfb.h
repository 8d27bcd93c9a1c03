// A private X server for a test process: Xvfb on a free display, with
// DISPLAY pointing at it until the object goes.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

namespace velto::test {

class Xvfb {
public:
    // `screen`: the server's one screen, WIDTHxHEIGHTxDEPTH.
    explicit Xvfb(std::string screen = "1280x800x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Empty when the server runs, else why not.
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

private:
    bool startOn(int number);
    std::string screen_;
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// Runs a command (argument list, no shell) with DISPLAY set; returns its exit status.
int run(const std::vector<std::string>& argv);

}  // namespace velto::test
