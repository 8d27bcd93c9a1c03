// Transport results and HTTP statuses as platform errors.
#include <velto/hub/hub.h>

#include <curl/curl.h>

#include <cerrno>

namespace velto::hub {
using platform::NetworkCode;

platform::Error error_from_curl(int curl_code, long os_errno, std::string_view detail) {
    const auto code = static_cast<CURLcode>(curl_code);
    NetworkCode nc = NetworkCode::Unknown;
    std::string text;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        nc = NetworkCode::HostNotFound;
        text = "The model hub's server could not be found.";
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        nc = NetworkCode::DnsLookupFailed;
        text = "The proxy server could not be found.";
        break;
    case CURLE_COULDNT_CONNECT:
        if (os_errno == ENETUNREACH) {
            nc = NetworkCode::NotConnected;
            text = "The computer is not connected to the internet.";
        } else {
            nc = NetworkCode::CannotConnect;
            text = "Could not connect to the model hub.";
        }
        break;
    case CURLE_OPERATION_TIMEDOUT:
        nc = NetworkCode::TimedOut;
        text = "The connection to the model hub timed out.";
        break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        nc = NetworkCode::ConnectionLost;
        text = "The connection to the model hub was lost.";
        break;
    case CURLE_ABORTED_BY_CALLBACK:
        nc = NetworkCode::Cancelled;
        text = "The download was cancelled.";
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        nc = NetworkCode::UnsupportedUrl;
        text = "The model hub address is not supported.";
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        nc = NetworkCode::TooManyRedirects;
        text = "The model hub redirected too many times.";
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        nc = NetworkCode::SecureConnectionFailed;
        text = "A secure connection to the model hub could not be made.";
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        nc = NetworkCode::BadServerResponse;
        text = "The model hub sent a response that could not be read.";
        break;
    default: text = std::string("The download failed: ") + curl_easy_strerror(code) + "."; break;
    }
    if (!detail.empty()) text += std::string(" (") + std::string(detail) + ")";
    return platform::network_error(nc, std::move(text));
}

platform::Error error_from_http_status(long status, std::string_view x_error_code, std::string_view what) {
    std::string text;
    if (x_error_code == "RepoNotFound" || status == 401) text = "repository not found";
    else if (x_error_code == "RevisionNotFound") text = "revision not found";
    else if (x_error_code == "EntryNotFound") text = "file not found in the repository";
    else if (x_error_code == "GatedRepo")
        text = "access to this repository is restricted; accept its terms on the model hub first";
    else if (status == 403) text = "access to the repository was refused";
    else if (status == 404) text = "not found on the model hub";
    else if (status == 416) text = "the requested range is not available";
    else if (status == 429) text = "rate limited by the model hub";
    else if (status >= 500) text = "the model hub is unavailable";
    else text = "unexpected answer from the model hub";
    text += " (HTTP " + std::to_string(status) + ")";
    if (!what.empty()) text += ": " + std::string(what);
    return platform::make_error(platform::domain::hub, status, std::move(text));
}

}  // namespace velto::hub
