// A history row: its texts, the raw section, copying, the confirmations and the badge.
#include "history/history_row_view.h"

#include "history/transcript_text.h"
#include "history_test_support.h"
#include "tint_probe.h"
#include "stats_store.h"
#include "velto/design/components.h"
#include "velto/design/styled_label.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unicode/numfmt.h>

#include <memory>

using namespace velto;
using namespace velto::ui;
using velto::ui::testing::entry;

namespace {

struct RowTest : ui::testing::HistoryFixture {
    RowStates states{time};
    HistoryRowView row{states};

    void bind(const TranscriptEntry& e) {
        row.setEntry(e);
        row.resize(500, row.heightForWidth(500));
        row.show();
        row.layout()->activate();
    }
    template <class W>
    W* child(const char* name) {
        return row.findChild<W*>(QString::fromLatin1(name));
    }
    // The whole label: an elided one is whole in the tooltip.
    QString copyLabel() {
        auto* copy = child<QToolButton>("copyButton");
        return copy->toolTip().isEmpty() ? copy->text() : copy->toolTip();
    }
    bool shown(const char* name) { return !row.findChild<QWidget*>(QString::fromLatin1(name))->isHidden(); }
    void triggerMenu(const QString& text) {
        QMenu* menu = row.makeContextMenu();
        for (QAction* a : menu->actions())
            if (a->text() == text) a->trigger();
        delete menu;
    }
};

}  // namespace

TEST(HistoryRowTextTest, DisplayTextAndAppLabel) {
    struct Case {
        TranscriptEntry e;
        QString display, app;
    };
    const std::vector<Case> cases = {
        {entry("cleaned", "raw", "Mail", "org.mail"), "cleaned", "Mail"},
        {entry("", "raw", "", "org.mail"), "raw", "org.mail"},
        {entry("", "", "", ""), "", "Unknown app"},
        {entry("<b>x</b>", "", "<i>App</i>", ""), "<b>x</b>", "<i>App</i>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryRowView::displayText(c.e), c.display);
        EXPECT_EQ(HistoryRowView::appLabel(c.e), c.app);
    }
}

TEST_F(RowTest, TheHeaderShowsDateDurationAndTheBadgeOnlyWhenNotInserted) {
    bind(entry("hello", "", "Mail", "", true));
    EXPECT_EQ(child<design::StyledLabel>("dateLabel")->text(), QString::fromUtf8("Mar 7, 2025, 12:00\u202fPM"));
    EXPECT_EQ(child<design::StyledLabel>("durationLabel")->text(), formatDuration(12));
    EXPECT_FALSE(shown("notInsertedBadge"));
    bind(entry("hello", "", "Mail", "", false));
    EXPECT_TRUE(shown("notInsertedBadge"));
    const auto* badgeText = row.findChild<QWidget*>("notInsertedBadge")->findChild<design::StyledLabel*>();
    EXPECT_EQ(badgeText->textStyle().font.pixelSize(), design::SectionLabel::style().font.pixelSize())
        << "one caption-2 size";
}

TEST_F(RowTest, TheRawToggleAndSectionFollowTheTexts) {
    struct Case {
        const char* name;
        TranscriptEntry e;
        bool toggle, sectionWhenExpanded;
    };
    const std::vector<Case> cases = {
        {"raw differs", entry("Cleaned.", "cleaned uh"), true, true},
        {"raw equal to cleaned", entry("same", "same"), false, false},
        {"raw empty", entry("text", ""), false, false},
        {"cleaned empty: the raw is the text", entry("", "only raw"), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bind(c.e);
        EXPECT_EQ(shown("rawToggle"), c.toggle);
        EXPECT_FALSE(shown("rawSection"));
        states.toggleRaw(c.e.id);
        EXPECT_EQ(shown("rawSection"), c.sectionWhenExpanded);
        EXPECT_EQ(child<QToolButton>("rawToggle")->text(), "Hide raw");
    }
}

TEST_F(RowTest, TextsArePlainAndSelectable) {
    const auto e = entry("<b>bold</b>", "<i>raw</i>");
    bind(e);
    states.toggleRaw(e.id);
    for (const auto& [name, text] : {std::pair{"entryText", "<b>bold</b>"}, std::pair{"rawText", "<i>raw</i>"}}) {
        auto* display = child<TranscriptText>(name);
        EXPECT_EQ(display->toPlainText(), text);
        EXPECT_TRUE(display->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

// Collapsed: three whole lines, the third ending in an ellipsis; expanded:
// every line. Words longer than a line wrap inside the word.
TEST_F(RowTest, CollapsedTextShowsThreeWholeLinesAndLongWordsWrap) {
    QString words;
    for (int i = 0; i < 60; ++i) words += QStringLiteral("word%1 ").arg(i);
    words += QStringLiteral("end.");
    const QString url = QStringLiteral("https://example.org/") + QString(300, u'x') + QStringLiteral("/index.html");
    const QString paragraphs = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    for (const QString& text : {words, url, paragraphs}) {
        const auto e = entry(text);
        bind(e);
        auto* display = child<TranscriptText>("entryText");
        const QStringList lines = display->displayedLines();
        ASSERT_EQ(lines.size(), TranscriptText::collapsedLines);
        EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
        EXPECT_TRUE(display->isCut());
        EXPECT_GE(display->height(), int(display->document()->size().height())) << "no line is cut through";

        states.toggleRaw(e.id);
        bind(e);
        EXPECT_GT(display->displayedLines().size(), TranscriptText::collapsedLines);
        EXPECT_EQ(display->displayedLines().join(QString()).remove(u' '), QString(text).remove(u' ').remove(u'\n'))
            << "nothing lost";
        EXPECT_FALSE(display->isCut());
        EXPECT_GE(display->height(), int(display->document()->size().height()));
        for (QTextBlock b = display->document()->begin(); b.isValid(); b = b.next())
            for (int i = 0; i < b.layout()->lineCount(); ++i)
                EXPECT_LE(b.layout()->lineAt(i).naturalTextWidth(), display->width()) << "inside the card";
        states.toggleRaw(e.id);
    }
}

// The display text is ink, the raw text the secondary ink, as painted.
TEST_F(RowTest, TheRawTextIsPaintedInTheSecondaryInk) {
    using namespace ui::testing;
    const auto e = entry("Cleaned text here.", "raw text here uh");
    bind(e);
    states.toggleRaw(e.id);
    bind(e);
    for (Theme theme : {Theme::light, Theme::dark}) {
        SCOPED_TRACE(themeName(theme));
        row.setPalette(palette(theme));
        const QImage card = row.grab().toImage();
        const QColor background = token(design::Palette::backgroundSecondary, theme);
        for (const auto& [name, colour] :
             {std::pair{"entryText", design::Palette::ink}, std::pair{"rawText", design::Palette::inkSecondary}}) {
            auto* text = child<TranscriptText>(name);
            const QRect area(text->mapTo(&row, QPoint()), text->size());
            EXPECT_TRUE(sameColour(strongestInk(card.copy(area), background), token(colour, theme))) << name;
        }
    }
}

// Megabytes of text: only a bounded start is laid out, collapsed or
// expanded, and Copy still copies all of it.
TEST_F(RowTest, AHugeTranscriptLaysOutOnlyWhatItShows) {
    const QString huge(10 << 20, u'a');
    const auto e = entry(huge, huge + QStringLiteral(" uh"));
    bind(e);
    auto* display = child<TranscriptText>("entryText");
    const QStringList lines = display->displayedLines();
    ASSERT_EQ(lines.size(), TranscriptText::collapsedLines);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("aaaa")));
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    EXPECT_LE(display->document()->characterCount(), TranscriptText::expandedLimit);
    EXPECT_FALSE(shown("cutNote"));
    states.toggleRaw(e.id);
    bind(e);
    EXPECT_LE(display->document()->characterCount(), TranscriptText::expandedLimit + 1);
    EXPECT_LE(child<TranscriptText>("rawText")->document()->characterCount(), TranscriptText::expandedLimit + 1);
    EXPECT_TRUE(shown("cutNote"));
    // The number grouped as the user's locale groups it (ICU's own formatter
    // for the default locale: "20,000" in en_US, "20000" under C.UTF-8).
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::NumberFormat> icu(icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    icu::UnicodeString grouped;
    icu->format(int32_t(TranscriptText::expandedLimit), grouped);
    EXPECT_EQ(child<design::StyledLabel>("cutNote")->text(),
              QStringLiteral("Only the first %1 characters are shown; Copy copies the whole text.")
                  .arg(QString(reinterpret_cast<const QChar*>(grouped.getBuffer()), grouped.length())));
    child<QToolButton>("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text().size(), huge.size());
}

TEST_F(RowTest, CopyPutsPlainTextOnTheClipboardAndConfirmsFromTheFirstCopy) {
    const auto e = entry("", "raw words");
    bind(e);
    child<QToolButton>("copyButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "raw words") << "cleaned empty: the raw is copied";
    EXPECT_EQ(copyLabel(), "Copied — press Ctrl+V in the target app");
    time.advanceSeconds(1.0);
    triggerMenu("Copy");
    time.advanceSeconds(0.49);
    EXPECT_EQ(copyLabel(), "Copied — press Ctrl+V in the target app");
    time.advanceSeconds(0.02);
    EXPECT_EQ(copyLabel(), "Copy") << "1.5 s after the first copy";
    EXPECT_EQ(time.pendingCount(), 1u) << "the second copy's reset is not cancelled";
    time.advanceSeconds(1.0);
    EXPECT_EQ(copyLabel(), "Copy");
}

TEST_F(RowTest, CopyRawTranscriptOfAnEmptyRawCopiesAnEmptyString) {
    bind(entry("cleaned", ""));
    QApplication::clipboard()->setText("before");
    triggerMenu("Copy Raw Transcript");
    EXPECT_EQ(QApplication::clipboard()->text(), "");
    EXPECT_EQ(copyLabel(), "Copied — press Ctrl+V in the target app");
}

TEST_F(RowTest, TheMenuOffersItsItemsInOrderAndDelegates) {
    const auto e = entry("text", "raw");
    bind(e);
    QMenu* menu = row.makeContextMenu();
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? "-" : a->text());
    delete menu;
    EXPECT_EQ(texts, QStringList({"Copy", "Copy Raw Transcript", "-", "Add to Dictionary…", "-", "Delete"}));
    QList<QUuid> deleted, adding;
    QObject::connect(&row, &HistoryRowView::deleteRequested, [&](const QUuid& id) { deleted << id; });
    QObject::connect(&row, &HistoryRowView::addToDictionaryRequested, [&](const QUuid& id, QWidget* anchor) {
        adding << id;
        EXPECT_EQ(anchor, child<QToolButton>("addButton"));
    });
    triggerMenu("Delete");
    triggerMenu("Add to Dictionary…");
    child<QToolButton>("deleteButton")->click();
    EXPECT_EQ(deleted, QList<QUuid>({e.id, e.id}));
    EXPECT_EQ(adding, QList<QUuid>({e.id}));

    // A right click on the text opens the row's menu, not a text menu.
    QWidget* text = child<TranscriptText>("entryText")->viewport();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(2, 2), text->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(text, &click);
    const QList<QMenu*> menus = row.findChildren<QMenu*>();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->actions().value(1)->text(), "Copy Raw Transcript");
    menus[0]->close();
}
