// What every entry shares: buffer ownership, object handles, argument
// lifting and the failure guard that turns any throw into a call status.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "codec.h"
#include "velto/core/pipeline.h"
#include "velto/core_ffi.h"

namespace velto::core::ffi {

CoreByteBuffer make_buffer(const std::uint8_t* data, std::size_t size);
inline CoreByteBuffer make_buffer(std::string_view text) {
    return make_buffer(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
void release_buffer(CoreByteBuffer& buf);

// A buffer the core owns from here on; freed when it goes out of scope.
class OwnedBuffer {
public:
    explicit OwnedBuffer(CoreByteBuffer buf) : buf_(buf) {}
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() { release_buffer(buf_); }

    std::string text() const {
        return buf_.len ? std::string(reinterpret_cast<const char*>(buf_.data), buf_.len) : std::string();
    }
    // The whole buffer as one value; bytes left over are an error.
    template <class T>
    T value() const {
        Reader r(buf_.data, buf_.len);
        T v = ffi::read<T>(r);
        r.finish();
        return v;
    }

private:
    CoreByteBuffer buf_;
};

// Serialises one value into a new buffer.
template <class T>
CoreByteBuffer lower(const T& value) {
    Writer w;
    ffi::write(w, value);
    return make_buffer(w.bytes().data(), w.bytes().size());
}

// Lifting an argument: the reason is prefixed with the argument's name.
[[noreturn]] void fail_arg(const char* name, const LiftError& e);

template <class T>
T lift(const OwnedBuffer& buf, const char* name) {
    try {
        return buf.template value<T>();
    } catch (const LiftError& e) {
        fail_arg(name, e);
    }
}
inline std::string lift_text(const OwnedBuffer& buf) { return buf.text(); }
bool lift_bool(std::int8_t byte, const char* name);

// An object handle: the address of one of these, counting references.
template <class T>
struct Box {
    std::atomic<std::uint64_t> refs{1};
    std::shared_ptr<T> value;
};

template <class T>
void* new_handle(std::shared_ptr<T> value) {
    auto* box = new Box<T>;
    box->value = std::move(value);
    return box;
}

[[noreturn]] void fail_null_handle(const char* name);

template <class T>
void* clone_handle(void* ptr) {
    if (!ptr) fail_null_handle("ptr");
    static_cast<Box<T>*>(ptr)->refs.fetch_add(1, std::memory_order_relaxed);
    return ptr;
}

template <class T>
void release_handle(void* ptr) {
    if (!ptr) fail_null_handle("ptr");
    auto* box = static_cast<Box<T>*>(ptr);
    if (box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
}

// One reference handed in with a call, released when the call ends.
template <class T>
class Consumed {
public:
    Consumed(void* ptr, const char* name) : box_(static_cast<Box<T>*>(ptr)), name_(name) {}
    Consumed(const Consumed&) = delete;
    Consumed& operator=(const Consumed&) = delete;
    ~Consumed() {
        if (box_) release_handle<T>(box_);
    }
    const std::shared_ptr<T>& get() const {
        if (!box_) fail_null_handle(name_);
        return box_->value;
    }

private:
    Box<T>* box_;
    const char* name_;
};

void set_panic(CoreCallStatus* status, std::string_view message);

template <class T>
void set_declared_error(CoreCallStatus* status, const T& error) {
    status->code = CORE_CALL_ERROR;
    status->error_buf = lower(error);
}

// Runs an entry's body; any throw becomes status 2 with its message.
template <class F>
auto guarded(CoreCallStatus* status, F&& body) noexcept -> decltype(body()) {
    using R = decltype(body());
    try {
        return body();
    } catch (const pipeline::CallbackFailure& f) {
        set_panic(status, pipeline::unexpected_failure_text(f.description));
    } catch (const std::exception& e) {
        set_panic(status, e.what());
    } catch (...) {
        set_panic(status, {});
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace velto::core::ffi
