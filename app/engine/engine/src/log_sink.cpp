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
        const std::string line = printableLogText(category) + ": " + printableLogText(message);
        // The text is an argument, never the format.
        syslog(level == Level::error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
    }

private:
    std::once_flag opened_;
};

void appendHex(std::string& out, unsigned char c) {
    static const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

}  // namespace

std::string printableLogText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7f) appendHex(out, c);
        else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080–U+009F in UTF-8.
            appendHex(out, c);
            appendHex(out, static_cast<unsigned char>(text[++i]));
        } else out += static_cast<char>(c);
    }
    return out;
}

LogSink& LogSink::system() {
    static SyslogSink sink;
    return sink;
}

}  // namespace velto::engine
