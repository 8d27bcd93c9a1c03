#include "codec.h"

#include <limits>

namespace velto::core::ffi {

void Writer::put_count(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw std::length_error("value too large for the interface (more than 2^31 - 1 bytes or elements)");
    }
    put_i32(static_cast<std::int32_t>(n));
}

const std::uint8_t* Reader::take(std::size_t n) {
    if (remaining() < n) {
        throw LiftError("not enough bytes remaining in buffer (" + std::to_string(remaining()) + " < " +
                        std::to_string(n) + ")");
    }
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
}

std::size_t Reader::get_count() {
    const std::int32_t n = get_i32();
    if (n < 0) throw LiftError("negative length " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

void Reader::finish() const {
    if (remaining() != 0) {
        throw LiftError("junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
    }
}

bool Codec<bool>::read(Reader& r) {
    switch (r.get_u8()) {
    case 0: return false;
    case 1: return true;
    default: throw LiftError("unexpected byte for Boolean");
    }
}

std::uint32_t read_case(Reader& r, const char* enum_name, std::uint32_t count) {
    const std::int32_t n = r.get_i32();
    if (n < 1 || static_cast<std::uint32_t>(n) > count) {
        throw LiftError(std::string("Invalid ") + enum_name + " enum value: " + std::to_string(n));
    }
    return static_cast<std::uint32_t>(n);
}

// Records: fields in declared order.
#define FIELDS_CODEC(T, ...)                      \
    void Codec<T>::write(Writer& w, const T& v) { \
        const auto& [__VA_ARGS__] = v;            \
        write_all(w, __VA_ARGS__);                \
    }                                             \
    T Codec<T>::read(Reader& r) {                 \
        T v;                                      \
        auto& [__VA_ARGS__] = v;                  \
        read_all(r, __VA_ARGS__);                 \
        return v;                                 \
    }

namespace {
template <class... F>
void write_all(Writer& w, const F&... fields) {
    (ffi::write(w, fields), ...);
}
template <class... F>
void read_all(Reader& r, F&... fields) {
    ((fields = ffi::read<F>(r)), ...);
}
}  // namespace

FIELDS_CODEC(Settings, a, b, c, d, e, f, g, h, i)
FIELDS_CODEC(CustomMode, a, b, c)
FIELDS_CODEC(AppModeOverride, a, b)
FIELDS_CODEC(ResolvedMode, a, b, c, d)
FIELDS_CODEC(PromptContext, a, b, c, d, e, f, g)
FIELDS_CODEC(CleanupPrompt, a, b)
FIELDS_CODEC(DictionaryEntry, a, b)
FIELDS_CODEC(SnippetEntry, a, b)
FIELDS_CODEC(ModelSpec, a, b, c)
FIELDS_CODEC(TierRecommendation, a, b, c)
FIELDS_CODEC(TierOption, a, b, c, d, e, f, g)
#undef FIELDS_CODEC

// Enumerations with a message payload on some cases.
void Codec<SessionState>::write(Writer& w, const SessionState& v) {
    w.put_u32(static_cast<std::uint32_t>(v.kind));
    if (v.kind == SessionState::Kind::Error) ffi::write(w, v.message);
}
SessionState Codec<SessionState>::read(Reader& r) {
    SessionState v{static_cast<SessionState::Kind>(read_case(r, "SessionState", 7)), {}};
    if (v.kind == SessionState::Kind::Error) v.message = ffi::read<std::string>(r);
    return v;
}

void Codec<SessionEvent>::write(Writer& w, const SessionEvent& v) {
    w.put_u32(static_cast<std::uint32_t>(v.kind));
    if (v.kind == SessionEvent::Kind::Fail) ffi::write(w, v.message);
}
SessionEvent Codec<SessionEvent>::read(Reader& r) {
    SessionEvent v{static_cast<SessionEvent::Kind>(read_case(r, "SessionEvent", 9)), {}};
    if (v.kind == SessionEvent::Kind::Fail) v.message = ffi::read<std::string>(r);
    return v;
}

void Codec<EngineError>::write(Writer& w, const EngineError& v) {
    w.put_u32(static_cast<std::uint32_t>(v.kind));
    if (v.kind != EngineError::Kind::Cancelled) ffi::write(w, v.message);
}
EngineError Codec<EngineError>::read(Reader& r) {
    EngineError v{static_cast<EngineError::Kind>(read_case(r, "EngineError", 5)), {}};
    if (v.kind != EngineError::Kind::Cancelled) v.message = ffi::read<std::string>(r);
    return v;
}

// SessionError has the one case InvalidTransition.
void Codec<SessionError>::write(Writer& w, const SessionError& v) {
    w.put_u32(1);
    ffi::write(w, v.state);
    ffi::write(w, v.event);
}
SessionError Codec<SessionError>::read(Reader& r) {
    read_case(r, "SessionError", 1);
    SessionError v;
    v.state = ffi::read<std::string>(r);
    v.event = ffi::read<std::string>(r);
    return v;
}

}  // namespace velto::core::ffi
