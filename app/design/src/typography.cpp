#include "velto/design/typography.h"

#include <QFile>
#include <QFontDatabase>

#include <algorithm>

namespace velto::design {

bool familyEntryMatches(const QString& entry, const QString& family) {
    const qsizetype foundry = entry.indexOf(QLatin1String(" ["));
    return (foundry < 0 ? entry : entry.left(foundry)) == family;
}

bool hasFontFamily(const QString& family) {
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.begin(), families.end(),
                       [&](const QString& entry) { return familyEntryMatches(entry, family); });
}

namespace Typography {

SerifAxes serifAxes(int pixelSize, QFont::Weight weight) {
    return {weight == QFont::Light ? 300 : 400, std::clamp(pixelSize, 6, 72)};
}

QFont serifFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    if (hasFontFamily(QStringLiteral("Newsreader"))) {
        font = QFont(QStringLiteral("Newsreader"));
    } else {
        font = QFont(QStringLiteral("Serif"));
        font.setStyleHint(QFont::Serif);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monoFont(int pixelSize) {
    QFont font;
    if (hasFontFamily(QStringLiteral("JetBrains Mono"))) {
        font = QFont(QStringLiteral("JetBrains Mono"));
        font.setWeight(QFont::Normal);
    } else {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    font.setPixelSize(pixelSize);
    return font;
}

namespace {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

TextStyle style(QFont font, qreal tracking, qreal lineSpacing) {
    if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return {font, tracking, lineSpacing};
}

}  // namespace

// Each style is built once per process on first use (thread-safe statics).
const TextStyle& display() {
    static const TextStyle s = style(serifFont(40, QFont::Light), 40 * -0.02, 40 * (1.05 - 1));
    return s;
}
const TextStyle& title() {
    static const TextStyle s = style(serifFont(20, QFont::Normal), 20 * -0.01, 0);
    return s;
}
const TextStyle& lead() {
    static const TextStyle s = style(serifFont(22, QFont::Normal), 0, 22 * 0.55);
    return s;
}
const TextStyle& transcript() {
    static const TextStyle s = style(serifFont(17, QFont::Normal), 0, 17 * 0.45);
    return s;
}
const TextStyle& body() {
    static const TextStyle s = style(systemFont(13, QFont::Normal), 0, 0);
    return s;
}
const TextStyle& bodyRelaxed() {
    static const TextStyle s = style(systemFont(13, QFont::Normal), 0, 13 * 0.5);
    return s;
}
const TextStyle& bodyMedium() {
    static const TextStyle s = style(systemFont(13, QFont::Medium), 0, 0);
    return s;
}
const TextStyle& emphasis() {
    static const TextStyle s = style(systemFont(14, QFont::Medium), 0, 0);
    return s;
}
const TextStyle& caption() {
    static const TextStyle s = style(systemFont(12, QFont::Normal), 0, 12 * 0.5);
    return s;
}
const TextStyle& caption2() {
    static const TextStyle s = style(systemFont(10, QFont::Normal), 0, 0);
    return s;
}
const TextStyle& small() {
    static const TextStyle s = style(systemFont(12, QFont::Normal), 0, 0);
    return s;
}
const TextStyle& eyebrow() {
    static const TextStyle s = style(monoFont(11), 11 * 0.14, 0);
    return s;
}
const TextStyle& mono() {
    static const TextStyle s = style(monoFont(11), 0, 0);
    return s;
}
const TextStyle& monoLarge() {
    static const TextStyle s = style(monoFont(12), 0, 0);
    return s;
}

}  // namespace Typography

int detail::FontRegistration::run(const QString& root, const Registrar& registrar) {
    if (done_) return 0;
    done_ = true;
    QString base = root;
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    int handed = 0;
    // The light file is a static cut of Newsreader for the display style.
    for (const char* name : {"Newsreader", "Newsreader-Light", "JetBrainsMono"}) {
        const QString file = QLatin1String(name) + QLatin1String(".ttf");
        QString path = base + QLatin1String("Fonts/") + file;
        if (!QFile::exists(path)) path = base + file;
        if (!QFile::exists(path)) continue;
        ++handed;
        registrar(path);  // a failed registration is skipped
    }
    return handed;
}

void registerBundledFonts() {
    static detail::FontRegistration registration;  // main thread only
    registration.run(QStringLiteral(":/"),
                     [](const QString& path) { return QFontDatabase::addApplicationFont(path) >= 0; });
}

}  // namespace velto::design
