// Test-side encoding and buffer handling for calling the C interface
// directly, written independently of the core's own encoder.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "velto/core_ffi.h"

namespace ffitest {

using Bytes = std::vector<std::uint8_t>;

struct Enc {
    Bytes b;
    Enc& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Enc& u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    Enc& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Enc& str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Enc& strs(const std::vector<std::string>& v) {
        u32(static_cast<std::uint32_t>(v.size()));
        for (const auto& s : v) str(s);
        return *this;
    }
};

struct Dec {
    Bytes b;
    std::size_t pos = 0;
    std::uint8_t u8() {
        EXPECT_LT(pos, b.size());
        return pos < b.size() ? b[pos++] : 0;
    }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | u8();
        return v;
    }
    std::string str() {
        const std::uint32_t n = u32();
        EXPECT_LE(pos + n, b.size());
        if (pos + n > b.size()) return {};
        std::string s(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        return s;
    }
    std::vector<std::string> strs() {
        std::vector<std::string> v(u32());
        for (auto& s : v) s = str();
        return v;
    }
    bool done() const { return pos == b.size(); }
};

inline CoreCallStatus ok_status() { return CoreCallStatus{0, {0, 0, nullptr}}; }

// A new core buffer holding `bytes`.
inline CoreByteBuffer buffer(const Bytes& bytes) {
    CoreCallStatus st = ok_status();
    CoreByteBuffer out =
        velto_core_buffer_from_bytes(CoreBorrowedBytes{static_cast<std::int32_t>(bytes.size()), bytes.data()}, &st);
    EXPECT_EQ(st.code, 0);
    return out;
}
inline CoreByteBuffer buffer(const Enc& e) { return buffer(e.b); }
inline CoreByteBuffer text(const std::string& s) { return buffer(Bytes(s.begin(), s.end())); }

// Copies a buffer's bytes out and frees it.
inline Bytes take(CoreByteBuffer buf) {
    Bytes out(buf.data, buf.data + buf.len);
    CoreCallStatus st = ok_status();
    velto_core_buffer_free(buf, &st);
    EXPECT_EQ(st.code, 0);
    return out;
}
inline std::string take_text(CoreByteBuffer buf) {
    const Bytes b = take(buf);
    return std::string(b.begin(), b.end());
}
inline Dec take_dec(CoreByteBuffer buf) { return Dec{take(buf)}; }

// A call status whose error buffer is freed when the test is done with it.
struct Status {
    CoreCallStatus s = ok_status();
    int code() const { return s.code; }
    std::string message() {
        std::string m = take_text(s.error_buf);
        s.error_buf = {0, 0, nullptr};
        return m;
    }
    Dec error() {
        Dec d = take_dec(s.error_buf);
        s.error_buf = {0, 0, nullptr};
        return d;
    }
    ~Status() {
        if (s.error_buf.data) take(s.error_buf);
    }
};

}  // namespace ffitest
