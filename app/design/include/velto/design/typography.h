// Text styles: a font with its tracking and extra line spacing, always
// applied together. Sizes are logical pixels.
#pragma once

#include <QFont>
#include <QString>

#include <cstdint>
#include <functional>

namespace velto::design {

struct TextStyle {
    QFont font;  // tracking already applied as absolute letter spacing
    qreal tracking;  // px, 0 = none
    qreal lineSpacing;  // extra px between lines, 0 = none
};

// The variation-axis values a serif style asks for. Qt 6.4 cannot set axes,
// so this only documents intent until QFont::setVariableAxis is available.
struct SerifAxes {
    int wght;
    int opsz;
    friend bool operator==(const SerifAxes&, const SerifAxes&) = default;
};

inline constexpr std::uint32_t axisTag(char a, char b, char c, char d) {
    return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
           (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}
inline constexpr std::uint32_t wghtAxis = axisTag('w', 'g', 'h', 't');
inline constexpr std::uint32_t opszAxis = axisTag('o', 'p', 's', 'z');

// True when the font database has `family`, compared exactly; entries Qt
// writes as "Family [Foundry]" count by their family part.
bool hasFontFamily(const QString& family);
// One font-database entry against a family name, by the rule above.
bool familyEntryMatches(const QString& entry, const QString& family);

namespace Typography {

SerifAxes serifAxes(int pixelSize, QFont::Weight weight);
// Newsreader when registered, else the system serif design.
QFont serifFont(int pixelSize, QFont::Weight weight);
// JetBrains Mono when registered, else the system monospaced design.
QFont monoFont(int pixelSize);

const TextStyle& display();
const TextStyle& title();
const TextStyle& lead();
const TextStyle& transcript();
const TextStyle& body();
const TextStyle& bodyRelaxed();
const TextStyle& bodyMedium();
const TextStyle& emphasis();
const TextStyle& caption();
// The smallest text: badges and section labels.
const TextStyle& caption2();
const TextStyle& small();
const TextStyle& eyebrow();
const TextStyle& mono();
const TextStyle& monoLarge();

}  // namespace Typography

// Registers the bundled fonts for this process, once. Call right after the
// QApplication exists and before any view or text style is built: a style
// read earlier keeps its fallback font for the whole process.
void registerBundledFonts();

namespace detail {
// The work behind registerBundledFonts, with the resource root and the
// registrar injectable for tests. Each file is looked up under "Fonts/",
// else at the root; missing files and failed registrations are skipped.
class FontRegistration {
public:
    using Registrar = std::function<bool(const QString& path)>;
    // Returns how many files were handed to the registrar (0 on later calls).
    int run(const QString& root, const Registrar& registrar);

private:
    bool done_ = false;
};
}  // namespace detail

}  // namespace velto::design
