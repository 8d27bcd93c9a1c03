// The system log: syslog with the bundle identifier as ident and the
// category in front of each message ("models: llm swapped → …"), copied to
// standard error. Tests put a capturing sink in its place.
#pragma once

#include <string>
#include <string_view>

namespace velto::engine {

class LogSink {
public:
    enum class Level { info, error };
    virtual ~LogSink() = default;
    virtual void write(Level level, std::string_view category, std::string_view message) = 0;

    // The process-wide syslog sink.
    static LogSink& system();
};

// The text with every control character (C0, DEL, C1) written as "\n", "\t",
// "\r" or "\xHH" and "\" as "\\": names from a server or a file can then
// never start a line of their own or move the cursor of a log viewer.
std::string printableLogText(std::string_view text);

}  // namespace velto::engine
