// libcurl results as platform errors, so that model loading can tell an
// offline machine or a full disk from other failures. Only for libraries that
// already use libcurl.
#pragma once

#include "velto/platform/error.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velto::platform {

// `os_errno` is CURLINFO_OS_ERRNO for connection failures, or the errno the
// write callback met for CURLE_WRITE_ERROR (0 when unknown). The description
// is curl's own text, which never holds the URL or a header.
inline Error curl_error(CURLcode code, long os_errno = 0) {
    const std::string text = curl_easy_strerror(code);
    switch (code) {
        case CURLE_OK:
            return network_error(NetworkCode::Unknown, text);
        case CURLE_COULDNT_RESOLVE_HOST:
            return network_error(NetworkCode::HostNotFound, text);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return network_error(NetworkCode::DnsLookupFailed, text);
        case CURLE_COULDNT_CONNECT:
            return network_error(os_errno == ENETUNREACH ? NetworkCode::NotConnected : NetworkCode::CannotConnect,
                                 text);
        case CURLE_OPERATION_TIMEDOUT:
            return network_error(NetworkCode::TimedOut, text);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return network_error(NetworkCode::ConnectionLost, text);
        case CURLE_ABORTED_BY_CALLBACK:
            return network_error(NetworkCode::Cancelled, text);
        case CURLE_WRITE_ERROR:
            if (os_errno != 0) return posix_error(static_cast<int>(os_errno), std::strerror(static_cast<int>(os_errno)));
            return network_error(NetworkCode::Unknown, text);
        default:
            return network_error(NetworkCode::Unknown, text);
    }
}

// A failed write of a downloaded file (ENOSPC = 28 means the disk is full).
inline Error write_error(int err) { return posix_error(err, std::strerror(err)); }

}  // namespace velto::platform
