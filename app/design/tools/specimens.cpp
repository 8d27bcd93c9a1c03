// Writes specimen sheets of the design system as PNG files, for looking at.
// Usage: velto_design_specimens <output dir> [--no-fonts]
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>

using namespace velto::design;

namespace {

QPalette appearance(bool dark) {
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(QRgb(0x1A1917)) : QColor(QRgb(0xF6F3EC)));
    return palette;
}

class Sheet : public QWidget {
public:
    explicit Sheet(bool dark) {
        setPalette(appearance(dark));
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Palette::background.resolve(this));
    }
};

class Swatch : public QWidget {
public:
    explicit Swatch(ColorToken token) : token_(token) { setFixedSize(36, 20); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), token_.resolve(this));
        p.setPen(Palette::border.resolve(this));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    ColorToken token_;
};

QString describe(const QFont& font) {
    const QFontInfo info(font);
    return QStringLiteral("%1 %2, weight %3, %4 px")
        .arg(info.family(), info.styleName())
        .arg(info.weight())
        .arg(info.pixelSize());
}

void writeSpecimen(const QString& path, bool dark) {
    Sheet sheet(dark);
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    const std::pair<const char*, ColorToken> colours[] = {
        {"ink", Palette::ink},
        {"background", Palette::background},
        {"backgroundSecondary", Palette::backgroundSecondary},
        {"surface", Palette::surface},
        {"hairline", Palette::hairline},
        {"border", Palette::border},
        {"inkSecondary", Palette::inkSecondary},
        {"inkTertiary", Palette::inkTertiary},
        {"accent", Palette::accent},
        {"accentWash", Palette::accentWash},
        {"warning", Palette::warning},
        {"danger", Palette::danger},
    };
    for (const auto& [name, token] : colours) {
        auto* row = new QHBoxLayout;
        row->addWidget(new Swatch(token));
        row->addWidget(new StyledLabel(QStringLiteral("%1  %2").arg(QLatin1String(name),
                                                                      token.value(dark).name()),
                                       Typography::mono(), Palette::ink));
        row->addStretch();
        layout->addLayout(row);
    }
    const std::pair<const char*, const TextStyle*> styles[] = {
        {"display", &Typography::display()},     {"title", &Typography::title()},
        {"lead", &Typography::lead()},           {"transcript", &Typography::transcript()},
        {"body", &Typography::body()},           {"bodyRelaxed", &Typography::bodyRelaxed()},
        {"bodyMedium", &Typography::bodyMedium()}, {"emphasis", &Typography::emphasis()},
        {"caption", &Typography::caption()},     {"small", &Typography::small()},
        {"eyebrow", &Typography::eyebrow()},     {"mono", &Typography::mono()},
        {"monoLarge", &Typography::monoLarge()},
    };
    for (const auto& [name, style] : styles) {
        layout->addSpacing(6);
        layout->addWidget(new StyledLabel(
            QStringLiteral("%1 — %2").arg(QLatin1String(name), describe(style->font)),
            Typography::caption(), Palette::inkTertiary));
        auto* sample = new StyledLabel(
            QStringLiteral("Hold a key, speak, let go. 0123456789 “quoted” … ·\nA second line shows the spacing."),
            *style, Palette::ink);
        sample->setWordWrap(true);
        layout->addWidget(sample);
    }
    sheet.resize(720, sheet.heightForWidth(720));
    sheet.grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <output dir> [--no-fonts]\n", argv[0]);
        return 2;
    }
    const QDir out(args[1]);
    QDir().mkpath(out.path());
    const bool noFonts = args.contains(QStringLiteral("--no-fonts"));
    if (noFonts) {
        writeSpecimen(out.filePath("specimen-nofonts.png"), false);
        return 0;
    }
    registerBundledFonts();
    writeSpecimen(out.filePath("specimen-light.png"), false);
    writeSpecimen(out.filePath("specimen-dark.png"), true);
    return 0;
}
