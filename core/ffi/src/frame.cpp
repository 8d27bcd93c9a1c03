#include "frame.h"

#include <cstdlib>
#include <new>

namespace velto::core::ffi {

CoreByteBuffer make_buffer(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return CoreByteBuffer{0, 0, nullptr};
    auto* p = static_cast<std::uint8_t*>(std::malloc(size));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, data, size);
    return CoreByteBuffer{size, size, p};
}

void release_buffer(CoreByteBuffer& buf) {
    std::free(buf.data);
    buf = CoreByteBuffer{0, 0, nullptr};
}

void fail_arg(const char* name, const LiftError& e) {
    throw std::runtime_error(std::string("Failed to convert arg '") + name + "': " + e.what());
}

bool lift_bool(std::int8_t byte, const char* name) {
    if (byte == 0 || byte == 1) return byte == 1;
    fail_arg(name, LiftError("unexpected byte for Boolean"));
}

void fail_null_handle(const char* name) {
    throw std::invalid_argument(std::string("null object handle for '") + name + "'");
}

void set_panic(CoreCallStatus* status, std::string_view message) {
    if (message.empty()) message = "Unknown panic!";
    status->code = CORE_CALL_PANIC;
    try {
        status->error_buf = make_buffer(message);
    } catch (...) {
        status->error_buf = CoreByteBuffer{0, 0, nullptr};
    }
}

}  // namespace velto::core::ffi
