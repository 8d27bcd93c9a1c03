// A history row: its texts, the raw section, copying, the confirmations and the badge.
#include "history/history_row_view.h"

#include "history_test_support.h"
#include "stats_store.h"
#include "velto/design/styled_label.h"

#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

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
    }
    template <class W>
    W* child(const char* name) {
        return row.findChild<W*>(QString::fromLatin1(name));
    }
    QString copyLabel() { return child<QToolButton>("copyButton")->text(); }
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
        const int collapsed = child<QLabel>("entryText")->maximumHeight();
        EXPECT_LT(collapsed, 100) << "three lines";
        states.toggleRaw(c.e.id);
        EXPECT_EQ(shown("rawSection"), c.sectionWhenExpanded);
        EXPECT_EQ(child<QLabel>("entryText")->maximumHeight(), QWIDGETSIZE_MAX) << "expanded lifts the limit";
        EXPECT_EQ(child<QToolButton>("rawToggle")->text(), "Hide raw");
    }
}

TEST_F(RowTest, TextsArePlainAndSelectable) {
    bind(entry("<b>bold</b>", "<i>raw</i>"));
    for (const char* name : {"entryText", "rawText"}) {
        auto* label = child<QLabel>(name);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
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
}
