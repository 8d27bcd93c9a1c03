#include "velto/platform/curl_error.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

TEST(CurlError, MapsTransportFailuresToNetworkCodes) {
    struct Case {
        CURLcode curl;
        long os;
        std::string_view domain;
        std::int64_t code;
    };
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, domain::network, -1003},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, domain::network, -1006},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, domain::network, -1004},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, domain::network, -1009},
        {CURLE_OPERATION_TIMEDOUT, 0, domain::network, -1001},
        {CURLE_RECV_ERROR, 0, domain::network, -1005},
        {CURLE_SEND_ERROR, 0, domain::network, -1005},
        {CURLE_GOT_NOTHING, 0, domain::network, -1005},
        {CURLE_PARTIAL_FILE, 0, domain::network, -1005},
        {CURLE_ABORTED_BY_CALLBACK, 0, domain::network, -999},
        {CURLE_WRITE_ERROR, ENOSPC, domain::posix, 28},
        {CURLE_WRITE_ERROR, 0, domain::network, -1},
        {CURLE_SSL_CONNECT_ERROR, 0, domain::network, -1},
    };
    for (const auto& c : cases) {
        const Error e = curl_error(c.curl, c.os);
        EXPECT_EQ(e.domain, c.domain) << curl_easy_strerror(c.curl);
        EXPECT_EQ(e.code, c.code) << curl_easy_strerror(c.curl);
        EXPECT_FALSE(e.description.empty());
    }
}

TEST(CurlError, WriteErrorKeepsErrno) {
    EXPECT_TRUE(write_error(ENOSPC).is(domain::posix, 28));
}

}  // namespace
}  // namespace velto::platform
