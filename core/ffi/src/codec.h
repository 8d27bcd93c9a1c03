// The boundary encoding of core values: writing into and lifting out of
// byte buffers, with the lifting errors the entries report.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "velto/core/types.h"

namespace velto::core::ffi {

// A value that cannot be read from its bytes; the message is the reason.
class LiftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Writer {
public:
    void put_u8(std::uint8_t v) { bytes_.push_back(v); }
    void put_u32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) put_u8(static_cast<std::uint8_t>(v >> shift));
    }
    void put_i32(std::int32_t v) { put_u32(static_cast<std::uint32_t>(v)); }
    void put_u64(std::uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) put_u8(static_cast<std::uint8_t>(v >> shift));
    }
    void put_f32(float v) { put_u32(std::bit_cast<std::uint32_t>(v)); }
    void put_count(std::size_t n);
    void put_bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + n);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t get_u8() { return *take(1); }
    std::uint32_t get_u32() {
        const std::uint8_t* p = take(4);
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    std::int32_t get_i32() { return static_cast<std::int32_t>(get_u32()); }
    std::uint64_t get_u64() {
        const std::uint64_t hi = get_u32();
        return (hi << 32) | get_u32();
    }
    float get_f32() { return std::bit_cast<float>(get_u32()); }
    std::size_t get_count();
    const std::uint8_t* take(std::size_t n);
    std::size_t remaining() const { return size_ - pos_; }
    // Fails with the junk-data reason unless every byte was read.
    void finish() const;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Codec<T>::write / Codec<T>::read for every value that crosses.
template <class T, class = void>
struct Codec;

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}
template <class T>
T read(Reader& r) {
    return Codec<T>::read(r);
}

template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.put_u8(v ? 1 : 0); }
    static bool read(Reader& r);
};
template <>
struct Codec<std::uint32_t> {
    static void write(Writer& w, std::uint32_t v) { w.put_u32(v); }
    static std::uint32_t read(Reader& r) { return r.get_u32(); }
};
template <>
struct Codec<float> {
    static void write(Writer& w, float v) { w.put_f32(v); }
    static float read(Reader& r) { return r.get_f32(); }
};
template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) {
        w.put_count(v.size());
        w.put_bytes(v.data(), v.size());
    }
    static std::string read(Reader& r) {
        const std::size_t n = r.get_count();
        const auto* p = r.take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
};
template <class T>
struct Codec<std::vector<T>> {
    static void write(Writer& w, const std::vector<T>& v) {
        w.put_count(v.size());
        for (const auto& e : v) ffi::write(w, e);
    }
    static std::vector<T> read(Reader& r) {
        const std::size_t n = r.get_count();
        std::vector<T> out;
        // Every element takes at least one byte, so a hostile count cannot
        // reserve more than the buffer holds.
        out.reserve(std::min(n, r.remaining()));
        for (std::size_t i = 0; i < n; ++i) out.push_back(ffi::read<T>(r));
        return out;
    }
};
template <class T>
struct Codec<std::optional<T>> {
    static void write(Writer& w, const std::optional<T>& v) {
        w.put_u8(v ? 1 : 0);
        if (v) ffi::write(w, *v);
    }
    static std::optional<T> read(Reader& r) {
        switch (r.get_u8()) {
        case 0: return std::nullopt;
        case 1: return ffi::read<T>(r);
        default: throw LiftError("unexpected tag byte for Option");
        }
    }
};

// Enumerations without payload: the case number from 1.
template <class E>
struct EnumInfo;
template <>
struct EnumInfo<HardwareTier> {
    static constexpr const char* name = "HardwareTier";
    static constexpr std::uint32_t count = 3;
};
template <>
struct EnumInfo<HotkeyMode> {
    static constexpr const char* name = "HotkeyMode";
    static constexpr std::uint32_t count = 2;
};
template <>
struct EnumInfo<ToneCategory> {
    static constexpr const char* name = "ToneCategory";
    static constexpr std::uint32_t count = 4;
};

// Reads a case number and checks it against `count` cases.
std::uint32_t read_case(Reader& r, const char* enum_name, std::uint32_t count);

template <class E>
struct Codec<E, std::void_t<decltype(EnumInfo<E>::count)>> {
    static void write(Writer& w, E v) { w.put_u32(static_cast<std::uint32_t>(v)); }
    static E read(Reader& r) { return static_cast<E>(read_case(r, EnumInfo<E>::name, EnumInfo<E>::count)); }
};

// Records and enumerations with payloads; defined in codec.cpp.
#define VELTO_FFI_CODEC(T)                    \
    template <>                               \
    struct Codec<T> {                         \
        static void write(Writer&, const T&); \
        static T read(Reader&);               \
    };
VELTO_FFI_CODEC(Settings)
VELTO_FFI_CODEC(CustomMode)
VELTO_FFI_CODEC(AppModeOverride)
VELTO_FFI_CODEC(ResolvedMode)
VELTO_FFI_CODEC(PromptContext)
VELTO_FFI_CODEC(CleanupPrompt)
VELTO_FFI_CODEC(DictionaryEntry)
VELTO_FFI_CODEC(SnippetEntry)
VELTO_FFI_CODEC(ModelSpec)
VELTO_FFI_CODEC(TierRecommendation)
VELTO_FFI_CODEC(TierOption)
VELTO_FFI_CODEC(SessionState)
VELTO_FFI_CODEC(SessionEvent)
VELTO_FFI_CODEC(EngineError)
VELTO_FFI_CODEC(SessionError)
#undef VELTO_FFI_CODEC

}  // namespace velto::core::ffi
