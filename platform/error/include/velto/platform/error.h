// One error type for every platform service: a domain, a numeric code, a
// readable English description and an optional underlying error. Model
// loading classifies failures by domain and code, so keep codes stable.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velto::platform {

namespace domain {
// Transport failures; codes from `NetworkCode`.
inline constexpr std::string_view network = "velto.network";
// errno values (28 = ENOSPC).
inline constexpr std::string_view posix = "velto.posix";
// The operation was cancelled by its caller; code 0.
inline constexpr std::string_view cancellation = "velto.cancellation";
// An HTTP status the model hub answered with; the code is the status.
inline constexpr std::string_view hub = "velto.hub";
// Download failures of the speech recogniser; codes from `SpeechDownloadCode`.
inline constexpr std::string_view speech_download = "velto.speech.download";
// Model failures of the speech recogniser; codes from `SpeechModelCode`.
inline constexpr std::string_view speech_model = "velto.speech.model";
// Anything else the runtimes report (bad file format, unsupported model...).
inline constexpr std::string_view runtime = "velto.runtime";
}  // namespace domain

enum class NetworkCode : std::int64_t {
    Cancelled = -999,
    Unknown = -1,
    TimedOut = -1001,
    UnsupportedUrl = -1002,
    HostNotFound = -1003,
    CannotConnect = -1004,
    ConnectionLost = -1005,
    DnsLookupFailed = -1006,
    TooManyRedirects = -1007,
    NotConnected = -1009,
    BadServerResponse = -1011,
    SecureConnectionFailed = -1200,
};

enum class SpeechDownloadCode : std::int64_t {
    RateLimited = 1,  // description holds the status code and message
    DownloadFailed = 2,  // underlying error set
    ModelNotFound = 3,
    HtmlErrorPage = 4,
    InvalidArtifact = 5,
    NetworkDisabled = 6,
    FilesMissing = 7,
    InvalidResponse = 8,
};

enum class SpeechModelCode : std::int64_t {
    DownloadFailed = 1,  // description is the message shown to the user
    ModelNotFound = 2,
    LoadingFailed = 3,
    CompilationFailed = 4,
};

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
    std::shared_ptr<const Error> underlying;

    bool is(std::string_view d, std::int64_t c) const { return domain == d && code == c; }
    bool in(std::string_view d) const { return domain == d; }
};

inline Error make_error(std::string_view domain, std::int64_t code, std::string description,
                        std::shared_ptr<const Error> underlying = nullptr) {
    return Error{std::string(domain), code, std::move(description), std::move(underlying)};
}

inline Error network_error(NetworkCode code, std::string description) {
    return make_error(domain::network, static_cast<std::int64_t>(code), std::move(description));
}

inline Error posix_error(int err, std::string description) {
    return make_error(domain::posix, err, std::move(description));
}

inline Error cancellation_error() { return make_error(domain::cancellation, 0, "The operation was cancelled."); }

// The exception platform libraries throw; what() is the description.
class PlatformException : public std::runtime_error {
public:
    explicit PlatformException(Error e) : std::runtime_error(e.description), error_(std::move(e)) {}
    const Error& error() const noexcept { return error_; }

private:
    Error error_;
};

[[noreturn]] inline void raise(Error e) { throw PlatformException(std::move(e)); }

}  // namespace velto::platform
