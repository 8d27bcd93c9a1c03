#include "velto/engine/byte_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace velto::engine {

namespace {

std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// value rounded half away from zero to `fraction` digits, trailing zeros dropped.
std::string number(double value, int fraction) {
    const double scale = std::pow(10.0, fraction);
    const auto scaled = static_cast<std::uint64_t>(std::llround(value * scale));
    const auto unit = static_cast<std::uint64_t>(scale);
    std::string out = grouped(scaled / unit);
    std::uint64_t rest = scaled % unit;
    if (fraction > 0 && rest != 0) {
        std::string frac;
        for (std::uint64_t place = unit / 10; place > 0; place /= 10)
            frac += static_cast<char>('0' + (rest / place) % 10);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += '.' + frac;
    }
    return out;
}

int integerDigits(double v) {
    int n = 1;
    while (v >= 10.0) {
        v /= 10.0;
        ++n;
    }
    return n;
}

std::string fixedStyle(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    static constexpr std::array<std::string_view, 3> units = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t u = 0;
    while (u + 1 < units.size() && value >= 1000.0) {
        value /= 1000.0;
        ++u;
    }
    // Under 1 KB the count is exact in thousandths ("0.5 KB", "0.001 KB").
    int fraction = value < 1.0 ? 3 : std::max(0, 3 - integerDigits(value));
    // 999.9995 KB rounds to 1,000 KB: show it in the next unit instead.
    const double scale = std::pow(10.0, fraction);
    if (std::round(value * scale) / scale >= 1000.0 && u + 1 < units.size()) {
        value /= 1000.0;
        ++u;
        fraction = 2;
    }
    return number(value, fraction) + " " + std::string(units[u]);
}

std::string adaptiveStyle(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes < 1000) return grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr std::array<std::string_view, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr std::array<int, 6> fractions = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t u = 0;
    for (;;) {
        const double scale = std::pow(10.0, fractions[u]);
        if (u + 1 < units.size() && std::round(value * scale) / scale >= 1000.0) {
            value /= 1000.0;
            ++u;
            continue;
        }
        break;
    }
    return number(value, fractions[u]) + " " + std::string(units[u]);
}

}  // namespace

std::string ByteCountFormatter::string(std::int64_t bytes) const {
    const bool negative = bytes < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(-(bytes + 1)) + 1 : static_cast<std::uint64_t>(bytes);
    std::string text = style_ == Style::Fixed ? fixedStyle(magnitude) : adaptiveStyle(magnitude);
    return negative ? "-" + text : text;
}

const ByteCountFormatter& ByteCountFormatter::fixed() {
    static const ByteCountFormatter f(Style::Fixed);
    return f;
}

const ByteCountFormatter& ByteCountFormatter::adaptive() {
    static const ByteCountFormatter f(Style::Adaptive);
    return f;
}

}  // namespace velto::engine
