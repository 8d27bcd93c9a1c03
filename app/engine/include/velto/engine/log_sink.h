// The system log: syslog with the bundle identifier as ident and the
// category in front of each message ("models: llm swapped → …"), copied to
// standard error. Tests put a capturing sink in its place.
#pragma once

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

}  // namespace velto::engine
