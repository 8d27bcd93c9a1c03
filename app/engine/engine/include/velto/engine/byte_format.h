// Byte counts as the app shows them: decimal units (1 KB = 1000 bytes),
// English, comma grouping.
#pragma once

#include <cstdint>
#include <string>

namespace velto::engine {

class ByteCountFormatter {
public:
    enum class Style {
        // KB, MB and GB only; at least three significant digits ("1.23 MB",
        // "12.3 MB", "123 MB", "0.5 KB"); zero is "Zero KB".
        Fixed,
        // Every unit from bytes up; no fraction digits for bytes and KB, one
        // for MB, two for GB and above ("512 bytes", "13 KB", "1.5 MB", "2.25 GB").
        Adaptive,
    };

    explicit constexpr ByteCountFormatter(Style style) : style_(style) {}
    std::string string(std::int64_t bytes) const;
    Style style() const { return style_; }

    // Shared instances, created once.
    static const ByteCountFormatter& fixed();
    static const ByteCountFormatter& adaptive();

private:
    Style style_;
};

}  // namespace velto::engine
