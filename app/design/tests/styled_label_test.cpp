#include "qt_app.h"
#include "velto/design/styled_label.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

namespace velto::design {
namespace {

TextStyle withoutLineSpacing(TextStyle style) {
    style.lineSpacing = 0;
    return style;
}

TEST(StyledLabel, LineSpacingGoesBetweenLinesOnly) {
    test::qtApp();
    const QString twoLines = QStringLiteral("first line\nsecond line");
    StyledLabel spaced(twoLines, Typography::caption(), Palette::inkTertiary);
    StyledLabel plain(twoLines, withoutLineSpacing(Typography::caption()), Palette::inkTertiary);
    spaced.setWordWrap(true);
    plain.setWordWrap(true);
    EXPECT_EQ(spaced.heightForWidth(300) - plain.heightForWidth(300), 6);

    StyledLabel oneSpaced(QStringLiteral("one line"), Typography::caption(), Palette::inkTertiary);
    StyledLabel onePlain(QStringLiteral("one line"), withoutLineSpacing(Typography::caption()), Palette::inkTertiary);
    EXPECT_EQ(oneSpaced.sizeHint().height(), onePlain.sizeHint().height());
}

TEST(StyledLabel, WrapsToTheOfferedAndMaximumWidth) {
    test::qtApp();
    const QString text =
        QStringLiteral("Velto keeps every transcript on this computer and tidies it with a small local model.");
    StyledLabel label(text, Typography::body(), Palette::ink);
    label.setWordWrap(true);
    const int oneLine = StyledLabel(QStringLiteral("x"), Typography::body(), Palette::ink).sizeHint().height();
    EXPECT_EQ(label.heightForWidth(5000), oneLine);
    EXPECT_GT(label.heightForWidth(120), 3 * oneLine);

    label.setMaximumTextWidth(120);
    EXPECT_LE(label.sizeHint().width(), 120);
    EXPECT_EQ(label.heightForWidth(5000), label.heightForWidth(120));

    // A word longer than the line breaks anywhere instead of overflowing.
    label.setText(QString(60, QLatin1Char('w')));
    label.resize(120, label.heightForWidth(120));
    const QStringList lines = label.displayedLines();
    EXPECT_GT(lines.size(), 1);
    for (const QString& line : lines) EXPECT_LE(QFontMetricsF(Typography::body().font).horizontalAdvance(line), 120.5);
}

TEST(StyledLabel, ElidesAndCapsLines) {
    test::qtApp();
    StyledLabel middle(QStringLiteral("Speech · a-very-long-model-name-that-goes-on-and-on-tail"), Typography::body(),
                       Palette::ink);
    middle.setElideMode(Qt::ElideMiddle);
    middle.resize(150, middle.sizeHint().height());
    const QString shown = middle.displayedLines().value(0);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Speech"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("tail"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_LT(middle.sizeHint().width() > 150 ? middle.minimumSizeHint().width() : 0, 150);

    StyledLabel capped(QString(QStringLiteral("word ")).repeated(80), Typography::body(), Palette::ink);
    capped.setWordWrap(true);
    capped.setMaximumLines(2);
    capped.resize(200, capped.heightForWidth(200));
    const QStringList lines = capped.displayedLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();

    // Markup is shown as typed.
    StyledLabel markup(QStringLiteral("<b>%1</b>"), Typography::body(), Palette::ink);
    markup.resize(markup.sizeHint());
    EXPECT_EQ(markup.displayedLines(), QStringList{QStringLiteral("<b>%1</b>")});
}

TEST(StyledLabel, ReportsItsFirstBaseline) {
    test::qtApp();
    StyledLabel label(QStringLiteral("Hotkey"), Typography::body(), Palette::ink);
    label.setContentsMargins(0, 4, 0, 0);
    label.resize(label.sizeHint());
    EXPECT_NEAR(label.firstBaseline(), 4 + QFontMetricsF(Typography::body().font).ascent(), 0.01);
}

}  // namespace
// A megabyte shows what a short text would: the start, the end or both as
// the elide mode keeps them, never half of a surrogate pair.
TEST(StyledLabel, AHugeTextShowsWhatItsEllipsisKeeps) {
    test::qtApp();
    const QString huge = QStringLiteral("Head ") + QString(1'000'000, QLatin1Char('x')) + QStringLiteral(" Tail");
    QString emoji = QStringLiteral("a");  // pairs start at odd indices: a cut at an even one splits one
    while (emoji.size() < 1'000'000) emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* what;
        QString text;
        Qt::TextElideMode mode;
        bool wrap;
        const char* starts;
        const char* ends;
    } cases[] = {
        {"right", huge, Qt::ElideRight, false, "Head", "\u2026"},
        {"left", huge, Qt::ElideLeft, false, "\u2026", "Tail"},
        {"middle", huge, Qt::ElideMiddle, false, "Head", "Tail"},
        {"three wrapped lines", huge, Qt::ElideRight, true, "Head", "\u2026"},
        {"surrogate pairs", emoji, Qt::ElideRight, false, "a\U0001F600", "\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StyledLabel label(c.text, Typography::body(), Palette::ink);
        label.setElideMode(c.mode);
        label.setWordWrap(c.wrap);
        if (c.wrap) label.setMaximumLines(3);
        label.resize(200, 200);
        const QStringList lines = label.displayedLines();
        ASSERT_EQ(lines.size(), c.wrap ? 3 : 1);
        EXPECT_TRUE(lines.first().startsWith(QString::fromUtf8(c.starts))) << lines.first().left(20).toStdString();
        EXPECT_TRUE(lines.last().endsWith(QString::fromUtf8(c.ends))) << lines.last().right(20).toStdString();
        for (const QString& line : lines)
            for (qsizetype i = 0; i < line.size(); ++i)
                if (line[i].isHighSurrogate()) {
                    EXPECT_TRUE(i + 1 < line.size() && line[i + 1].isLowSurrogate());
                }
        EXPECT_EQ(label.text(), c.text) << "the text itself is kept whole";
    }
}

}  // namespace velto::design
