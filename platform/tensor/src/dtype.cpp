#include "velto/tensor/dtype.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velto::tensor {

std::string_view dtype_name(DType t) {
    switch (t) {
    case DType::BF16: return "BF16";
    case DType::F16: return "F16";
    case DType::F32: return "F32";
    case DType::U32: return "U32";
    }
    return "?";
}

std::optional<DType> dtype_from_name(std::string_view name) {
    if (name == "BF16") return DType::BF16;
    if (name == "F16") return DType::F16;
    if (name == "F32") return DType::F32;
    if (name == "U32") return DType::U32;
    return std::nullopt;
}

namespace {

// Whether no element's magnitude bits reach those of infinity (NaN lies above
// them), chunk by chunk: a running maximum the compiler vectorises, and a bad
// tensor stops early. Signed, as SSE2 has a signed 16-bit maximum only.
template <class Bits>
bool magnitudes_below(const void* data, std::size_t count, Bits magnitude, Bits infinity) {
    using Signed = std::make_signed_t<Bits>;
    const auto* p = static_cast<const std::byte*>(data);
    constexpr std::size_t chunk = 4096;
    for (std::size_t at = 0; at < count; at += chunk) {
        const std::size_t end = std::min(count, at + chunk);
        Signed largest = 0;
        for (std::size_t i = at; i < end; ++i) {
            Bits v;
            std::memcpy(&v, p + i * sizeof(Bits), sizeof(Bits));
            largest = std::max(largest, static_cast<Signed>(v & magnitude));
        }
        if (static_cast<Bits>(largest) >= infinity) return false;
    }
    return true;
}

}  // namespace

bool all_finite(DType t, const void* data, std::size_t count) {
    switch (t) {
    case DType::BF16: return magnitudes_below<std::uint16_t>(data, count, 0x7fff, 0x7f80);
    case DType::F16: return magnitudes_below<std::uint16_t>(data, count, 0x7fff, 0x7c00);
    case DType::F32: return magnitudes_below<std::uint32_t>(data, count, 0x7fffffffu, 0x7f800000u);
    case DType::U32: break;
    }
    return true;
}

float f16_to_f32(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1f;
    const std::uint32_t man = h & 0x3ffu;
    std::uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {  // subnormal: value = man * 2^-24
            float f = std::ldexp(float(man), -24);
            std::memcpy(&bits, &f, 4);
            bits |= sign;
        }
    } else if (exp == 31) {
        bits = sign | 0x7f800000u | (man << 13);
    } else {
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint16_t f32_to_bf16(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if (std::isnan(f)) return std::uint16_t((bits >> 16) | 0x40);
    bits += 0x7fffu + ((bits >> 16) & 1u);
    return std::uint16_t(bits >> 16);
}

std::uint16_t f32_to_f16(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000u);
    const float a = std::fabs(f);
    if (std::isnan(f)) return sign | 0x7e00;
    if (a >= 65520.0f) return sign | 0x7c00;
    if (a < 6.103515625e-05f) {  // subnormal range: multiples of 2^-24
        return sign | std::uint16_t(std::nearbyint(a * 16777216.0f));
    }
    std::uint32_t ab;
    std::memcpy(&ab, &a, 4);
    std::uint32_t exp = (ab >> 23) - 112;
    std::uint32_t man = ab & 0x7fffffu;
    std::uint32_t h = (exp << 10) | (man >> 13);
    const std::uint32_t rest = man & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
    return sign | std::uint16_t(h);
}

}  // namespace velto::tensor
