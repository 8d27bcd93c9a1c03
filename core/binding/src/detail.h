// Inside the layer: the value encoding of the core's interface, buffer
// handling and the call-status rules.
#pragma once

#include <cstring>
#include <type_traits>
#include <string>
#include <vector>

#include "velto/core_binding.h"
#include "velto/core_ffi.h"

namespace velto_core::detail {

[[noreturn]] void fatalError(const std::string& message);

class Writer {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void count(std::size_t n);
    void raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads a result; every length, case number and tag byte is checked.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    const std::uint8_t* take(std::size_t n);
    std::uint8_t u8() { return *take(1); }
    std::uint32_t u32() {
        const std::uint8_t* p = take(4);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64() {
        const std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    std::size_t count();
    // Case number 1..cases as a position from 0.
    std::uint32_t caseIndex(std::uint32_t cases);
    bool done() const { return pos_ == size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

template <class T>
struct Codec;

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}
template <class T>
T read(Reader& r) {
    return Codec<T>::read(r);
}

#define VELTO_BINDING_CODEC(T)                \
    template <>                               \
    struct Codec<T> {                         \
        static void write(Writer&, const T&); \
        static T read(Reader&);               \
    };
VELTO_BINDING_CODEC(bool)
VELTO_BINDING_CODEC(std::uint32_t)
VELTO_BINDING_CODEC(float)
VELTO_BINDING_CODEC(std::string)
VELTO_BINDING_CODEC(HardwareTier)
VELTO_BINDING_CODEC(HotkeyMode)
VELTO_BINDING_CODEC(ToneCategory)
VELTO_BINDING_CODEC(Settings)
VELTO_BINDING_CODEC(CustomMode)
VELTO_BINDING_CODEC(AppModeOverride)
VELTO_BINDING_CODEC(ResolvedMode)
VELTO_BINDING_CODEC(PromptContext)
VELTO_BINDING_CODEC(CleanupPrompt)
VELTO_BINDING_CODEC(DictionaryEntry)
VELTO_BINDING_CODEC(SnippetEntry)
VELTO_BINDING_CODEC(ModelSpec)
VELTO_BINDING_CODEC(TierRecommendation)
VELTO_BINDING_CODEC(TierOption)
VELTO_BINDING_CODEC(SessionState)
VELTO_BINDING_CODEC(SessionEvent)
VELTO_BINDING_CODEC(EngineError)
VELTO_BINDING_CODEC(SessionError)
#undef VELTO_BINDING_CODEC

template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.count(v.size());
        for (const auto& e : v) detail::write(w, e);
    }
    static std::vector<T> read(Reader& r) {
        const std::size_t n = r.count();
        std::vector<T> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(detail::read<T>(r));
        return out;
    }
};
template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        w.u8(v ? 1 : 0);
        if (v) detail::write(w, *v);
    }
    static std::optional<T> read(Reader& r) {
        switch (r.u8()) {
        case 0: return std::nullopt;
        case 1: return detail::read<T>(r);
        default: throw CoreBindingError(CoreBindingError::Case::unexpectedOptionalTag);
        }
    }
};

// A new core buffer holding `bytes` (copied by the core's from-bytes entry).
CoreByteBuffer toCore(const std::vector<std::uint8_t>& bytes);
CoreByteBuffer toCore(const std::string& text);
template <class T>
CoreByteBuffer lower(const T& value) {
    Writer w;
    detail::write(w, value);
    return toCore(w.bytes());
}

// Gives a result buffer back to the core.
void freeBuffer(CoreByteBuffer buf);

// A text result: its UTF-8 bytes; a buffer without data is the empty text.
std::string liftText(CoreByteBuffer buf);
// A compound result, which must be consumed exactly; the buffer is freed.
template <class T>
T lift(CoreByteBuffer buf) {
    struct Free {
        CoreByteBuffer b;
        ~Free() { freeBuffer(b); }
    } guard{buf};
    Reader r(buf.data, buf.len);
    T v = detail::read<T>(r);
    if (!r.done()) throw CoreBindingError(CoreBindingError::Case::incompleteData);
    return v;
}

inline CoreCallStatus freshStatus() { return CoreCallStatus{CORE_CALL_SUCCESS, {0, 0, nullptr}}; }

// The status rules of a call; `E` is the declared error type, or void.
template <class E>
void checkStatus(CoreCallStatus& status);

// Calls the core with a fresh status and applies the status rules.
template <class E = void, class F>
auto coreCall(F&& call) {
    CoreCallStatus status = freshStatus();
    if constexpr (std::is_void_v<decltype(call(&status))>) {
        call(&status);
        checkStatus<E>(status);
    } else {
        auto result = call(&status);
        checkStatus<E>(status);
        return result;
    }
}

// For calls that declare no error: any failure is a broken invariant.
template <class F>
auto infallible(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        fatalError(std::string("unexpected failure of a core call that declares no error: ") + e.what());
    }
}

// Registers the application's object in its protocol's registry.
std::uint64_t registerCallback(std::shared_ptr<SttEngine> object);
std::uint64_t registerCallback(std::shared_ptr<LlmEngine> object);
std::uint64_t registerCallback(std::shared_ptr<TextOutput> object);
std::uint64_t registerCallback(std::shared_ptr<StateObserver> object);
// How many objects a registry holds (for tests and diagnostics).
std::size_t registeredCount(const char* protocol);
void registerCallbackTables();

// The tables registered with the core, for calling them directly in tests.
struct CallbackTables {
    const VeltoCoreVTableSttEngine* stt;
    const VeltoCoreVTableLlmEngine* llm;
    const VeltoCoreVTableTextOutput* output;
    const VeltoCoreVTableStateObserver* observer;
};
CallbackTables callbackTables();

// The values this side of the interface was built with.
struct ContractExpectation {
    std::uint32_t version;
    std::vector<std::uint16_t> checksums;  // functions, methods, constructors
};
const ContractExpectation& builtContract();

}  // namespace velto_core::detail
