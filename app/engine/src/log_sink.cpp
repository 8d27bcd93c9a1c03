#include "velto/engine/log_sink.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace velto::engine {

namespace {

// Each line goes to standard error as well, for whoever started Velto from a
// terminal.
class SyslogSink final : public LogSink {
public:
    void write(Level level, std::string_view category, std::string_view message) override {
        std::call_once(opened_, [] { openlog("app.velto.Velto", LOG_PID | LOG_PERROR, LOG_USER); });
        const std::string line = std::string(category) + ": " + std::string(message);
        // The text is an argument, never the format.
        syslog(level == Level::error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
    }

private:
    std::once_flag opened_;
};

}  // namespace

LogSink& LogSink::system() {
    static SyslogSink sink;
    return sink;
}

}  // namespace velto::engine
