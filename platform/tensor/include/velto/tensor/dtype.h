// Element types of the tensors the runtimes read from safetensors files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace velto::tensor {

enum class DType : std::uint8_t { BF16, F16, F32, U32 };

constexpr std::size_t dtype_size(DType t) {
    switch (t) {
    case DType::BF16:
    case DType::F16: return 2;
    case DType::F32:
    case DType::U32: return 4;
    }
    return 0;
}

std::string_view dtype_name(DType t);
// The safetensors spelling ("BF16", "F16", "F32", "U32"); nullopt for any other.
std::optional<DType> dtype_from_name(std::string_view name);

inline float bf16_to_f32(std::uint16_t v) {
    std::uint32_t bits = std::uint32_t(v) << 16;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float f16_to_f32(std::uint16_t v);
// Round to nearest even; used by tests and tools that write files.
std::uint16_t f32_to_bf16(float f);
std::uint16_t f32_to_f16(float f);

// True when none of `count` BF16, F16 or F32 elements is NaN or infinite
// (U32 elements always are finite).
bool all_finite(DType t, const void* data, std::size_t count);

// Reads element i of a BF16, F16 or F32 array as float.
inline float load_float(DType t, const void* base, std::size_t i) {
    const auto* p = static_cast<const std::byte*>(base);
    switch (t) {
    case DType::BF16: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return bf16_to_f32(v);
    }
    case DType::F16: {
        std::uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return f16_to_f32(v);
    }
    case DType::F32: {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return v;
    }
    case DType::U32: break;
    }
    return 0.0f;
}

}  // namespace velto::tensor
