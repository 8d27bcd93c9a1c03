// Writes specimen sheets of the design system as PNG files, for looking at.
// Usage: velto_design_specimens <output dir> [--no-fonts]
// (run --no-fonts with FONTCONFIG_FILE pointing at the tests' fonts.conf so
// that no system-wide copy of the bundled families shows through)
#include "velto/design/components.h"
#include "velto/design/menu_bar_glyph.h"
#include "velto/design/motion.h"
#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"
#include "velto/design/velto_mark.h"

#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cstdio>
#include <iterator>

using namespace velto::design;

namespace {

QPalette appearance(bool dark) {
    // A whole palette, as a desktop theme would give the standard controls.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Palette::background.value(dark));
    if (dark) {
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, Palette::ink.value(true));
        palette.setColor(QPalette::Base, Palette::surface.value(true));
        palette.setColor(QPalette::Button, QColor(QRgb(0x33302B)));
    }
    return palette;
}

class Sheet : public QWidget {
public:
    explicit Sheet(bool dark) {
        setPalette(appearance(dark));
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::background.resolve(this)); }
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

// A card on Palette.panelShadow, as the heads-up display and panel draw it.
class ShadowCard : public QWidget {
public:
    ShadowCard() { setFixedSize(300, 150); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card(60, 24, 180, 80);
        Palette::panelShadow().paint(p, card, 14);
        QPainterPath path;
        path.addRoundedRect(card, 14, 14);
        p.fillPath(path, Palette::background.resolve(this));
        p.setPen(Palette::inkTertiary.resolve(this));
        p.setFont(Typography::mono().font);
        p.drawText(card, Qt::AlignCenter, QStringLiteral("panelShadow"));
    }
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
        row->addWidget(new StyledLabel(QStringLiteral("%1  %2").arg(QLatin1String(name), token.value(dark).name()),
                                       Typography::mono(), Palette::ink));
        row->addStretch();
        layout->addLayout(row);
    }
    layout->addWidget(new ShadowCard);
    const std::pair<const char*, const TextStyle*> styles[] = {
        {"display", &Typography::display()},
        {"title", &Typography::title()},
        {"lead", &Typography::lead()},
        {"transcript", &Typography::transcript()},
        {"body", &Typography::body()},
        {"bodyRelaxed", &Typography::bodyRelaxed()},
        {"bodyMedium", &Typography::bodyMedium()},
        {"emphasis", &Typography::emphasis()},
        {"caption", &Typography::caption()},
        {"small", &Typography::small()},
        {"eyebrow", &Typography::eyebrow()},
        {"mono", &Typography::mono()},
        {"monoLarge", &Typography::monoLarge()},
    };
    for (const auto& [name, style] : styles) {
        layout->addSpacing(6);
        layout->addWidget(new StyledLabel(QStringLiteral("%1 — %2").arg(QLatin1String(name), describe(style->font)),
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

struct NamedState {
    QString name;
    MarkState state;
    qreal spin = 0;
    qreal settle = 1;  // eased
};

QList<NamedState> markStates() {
    QList<NamedState> states = {{"idle", MarkState::idle()},
                                {"recording 0", MarkState::recording(0)},
                                {"recording 0.5", MarkState::recording(0.5)},
                                {"recording 1", MarkState::recording(1)}};
    for (int spin : {0, 90, 180, 270})
        states.append({QStringLiteral("transcribing %1\u00B0").arg(spin), MarkState::transcribing(), qreal(spin)});
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0})
        states.append({QStringLiteral("inserted t=%1").arg(t), MarkState::inserted(), 0, easeOut(t)});
    return states;
}

// Both variants x every state x light and dark x sizes 13 to 60.
void writeMarkSheet(const QString& path) {
    const int sizes[] = {13, 20, 26, 34, 60};
    const int cell = 70, labelWidth = 220;
    const QList<NamedState> states = markStates();
    const int columns = 2 * int(std::size(sizes));
    QImage image(labelWidth + columns * cell, 30 + 2 * int(states.size()) * cell, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(Typography::mono().font);
    int row = 0;
    for (VeltoMark::Variant variant : {VeltoMark::Variant::canonical, VeltoMark::Variant::menuBar}) {
        for (const NamedState& s : states) {
            const int y = 30 + row++ * cell;
            p.fillRect(QRect(0, y, labelWidth, cell), Palette::background.value(false));
            p.setPen(Palette::ink.value(false));
            p.drawText(QRect(8, y, labelWidth, cell), Qt::AlignVCenter,
                       QStringLiteral("%1 %2").arg(variant == VeltoMark::Variant::canonical ? "canonical" : "menuBar",
                                                   s.name));
            for (int c = 0; c < columns; ++c) {
                const bool dark = c >= int(std::size(sizes));
                const int size = sizes[c % std::size(sizes)];
                const QRect box(labelWidth + c * cell, y, cell, cell);
                p.fillRect(box, Palette::background.value(dark));
                QPalette palette;
                palette.setColor(QPalette::Window, Palette::background.value(dark));
                const QRectF square(box.center().x() - size / 2.0, box.center().y() - size / 2.0, size, size);
                VeltoMark::paint(p, square, variant, s.state, MarkColours::resolve(palette, false, std::nullopt),
                                 s.spin, s.settle, s.state.clampedLevel());
            }
        }
    }
    p.fillRect(QRect(0, 0, image.width(), 30), Qt::white);
    p.setPen(Qt::black);
    for (int c = 0; c < columns; ++c)
        p.drawText(QRect(labelWidth + c * cell, 0, cell, 30), Qt::AlignCenter,
                   QStringLiteral("%1%2").arg(sizes[c % std::size(sizes)]).arg(c >= int(std::size(sizes)) ? " D" : ""));
    p.end();
    image.save(path);
    std::printf("%s\n", qPrintable(path));
}

// The tray glyph in every state and step at 18, 22, 24 and 44 px, black on
// light and light on dark.
void writeGlyphSheet(const QString& path) {
    using MenuBarGlyph::Frame;
    QList<std::pair<QString, Frame>> frames = {{"idle", Frame{}},
                                               {"recording 0", Frame{MarkState::recording(0)}},
                                               {"recording 0.5", Frame{MarkState::recording(0.5)}},
                                               {"recording 1", Frame{MarkState::recording(1)}}};
    for (double morph : {0.0, 0.25, 0.5, 0.75, 1.0})
        frames.append({QStringLiteral("transcribing morph %1").arg(morph), Frame{MarkState::transcribing(), morph}});
    for (int spin : {90, 180, 270})
        frames.append(
            {QStringLiteral("transcribing spin %1").arg(spin), Frame{MarkState::transcribing(), 1, 1, double(spin)}});
    for (double insert : {0.0, 0.25, 0.5, 0.75, 1.0})
        frames.append({QStringLiteral("inserted %1").arg(insert), Frame{MarkState::inserted(), 1, insert}});
    const int sizes[] = {18, 22, 24, 44};
    const int cell = 56, labelWidth = 240;
    QImage image(labelWidth + 8 * cell, int(frames.size()) * cell, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setFont(Typography::mono().font);
    for (int r = 0; r < frames.size(); ++r) {
        const int y = r * cell;
        p.fillRect(QRect(0, y, labelWidth, cell), Qt::white);
        p.setPen(Qt::black);
        p.drawText(QRect(8, y, labelWidth, cell), Qt::AlignVCenter, frames[r].first);
        for (int c = 0; c < 8; ++c) {
            const bool dark = c >= 4;
            const QRect box(labelWidth + c * cell, y, cell, cell);
            p.fillRect(box, dark ? QColor(0x2B2B2B) : QColor(0xF0F0F0));
            const int px = sizes[c % 4];
            const QImage glyph = MenuBarGlyph::image(frames[r].second, px, dark ? Qt::white : Qt::black);
            p.drawImage(box.center() - QPoint(px / 2, px / 2), glyph);
        }
    }
    p.end();
    image.save(path);
    std::printf("%s\n", qPrintable(path));
}

// A mock settings pane holding every component.
void writeGallery(const QString& path, bool dark) {
    Sheet pane(dark);
    auto* layout = new QVBoxLayout(&pane);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(22);

    auto* general = new QWidget;
    auto* generalRows = new QVBoxLayout(general);
    generalRows->setContentsMargins(0, 0, 0, 0);
    generalRows->setSpacing(12);
    auto* hotkey = new QComboBox;
    hotkey->addItems({QStringLiteral("Right Super"), QStringLiteral("Right Alt")});
    generalRows->addWidget(new FormRow(QStringLiteral("Hotkey"), hotkey));
    generalRows->addWidget(new FormRow(QStringLiteral("A label far longer than its column allows"),
                                       new QLineEdit(QStringLiteral("content stays put"))));
    auto* on =
        new ToggleRow(QStringLiteral("Paste automatically"),
                      QStringLiteral("Velto pastes the text at the cursor, then puts your clipboard back."), false);
    on->setOn(true);
    generalRows->addWidget(on);
    generalRows->addWidget(new ToggleRow(QStringLiteral("Launch at login"), std::nullopt, true));
    generalRows->addWidget(new ErrorText(QStringLiteral("Velto couldn't save your settings.")));
    layout->addWidget(new PaneSection(QStringLiteral("General"),
                                      QStringLiteral("How Velto listens and where your words go. A longer "
                                                     "description wraps at 420 pixels instead of widening the pane."),
                                      general));
    layout->addWidget(new PaneDivider);

    auto* dictionary = new QWidget;
    auto* dictionaryRows = new QVBoxLayout(dictionary);
    dictionaryRows->setContentsMargins(0, 0, 0, 0);
    dictionaryRows->setSpacing(8);
    dictionaryRows->addWidget(new Eyebrow(QStringLiteral("Recommended"), nullptr, Palette::accent));
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("Velto"), QStringLiteral("Newsreader"), QStringLiteral("JetBrains")});
    list->setFrameShape(QFrame::NoFrame);
    list->viewport()->setAutoFillBackground(false);
    list->setFixedHeight(90);
    dictionaryRows->addWidget(new InsetContainer(list));
    dictionaryRows->addWidget(new ListControls(QStringLiteral("3 words"), true));
    dictionaryRows->addWidget(new Hint(QStringLiteral("Words Velto should always spell your way.")));
    layout->addWidget(new PaneSection(QStringLiteral("Custom dictionary"), std::nullopt, dictionary));
    layout->addWidget(new PaneDivider);

    auto* card = new BrandCard(12);
    auto* cardRows = new QVBoxLayout(card);
    cardRows->setContentsMargins(16, 14, 16, 14);
    cardRows->addWidget(new SectionLabel(QStringLiteral("RAW TRANSCRIPT")));
    cardRows->addWidget(
        new StyledLabel(QStringLiteral("um so the meeting is on thursday"), Typography::body(), Palette::ink));
    layout->addWidget(new PaneSection(QStringLiteral("History"), std::nullopt, card));
    layout->addStretch();
    pane.resize(620, pane.heightForWidth(620) > 0 ? pane.heightForWidth(620) : pane.sizeHint().height());
    pane.grab().save(path);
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
    writeMarkSheet(out.filePath("mark-contact-sheet.png"));
    writeGallery(out.filePath("gallery-light.png"), false);
    writeGallery(out.filePath("gallery-dark.png"), true);
    writeGlyphSheet(out.filePath("glyph-contact-sheet.png"));
    return 0;
}
