// The add-to-dictionary popover: the debounced suggestions, the "edited"
// latch, the default action and the raw section.
#include "history/add_to_dictionary_popover.h"

#include "history/transcript_text.h"
#include "history_test_support.h"
#include "velto/design/styled_label.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::ui;
using velto::ui::testing::entry;

namespace {

struct PopoverTest : ui::testing::HistoryFixture {
    QStringList answer = {"cooper netties", "koober nettis"};
    std::vector<std::pair<QString, QString>> calls;
    std::vector<std::pair<QString, QString>> added;
    std::unique_ptr<AddToDictionaryPopover> popover;

    void open(const TranscriptEntry& e) {
        popover = std::make_unique<AddToDictionaryPopover>(
            e, [this](const QString& t, const QString& s) { added.emplace_back(t, s); },
            [this](const QString& term, const QString& transcript) {
                calls.emplace_back(term, transcript);
                return answer;
            },
            time);
        popover->setAttribute(Qt::WA_DeleteOnClose, false);
        popover->popUp(nullptr);
    }
    QLineEdit* field(const char* name) { return popover->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    QPushButton* button(const char* name) { return popover->findChild<QPushButton*>(QString::fromLatin1(name)); }
    void typeTerm(const QString& text) { QTest::keyClicks(field("termField"), text); }
};

}  // namespace

TEST_F(PopoverTest, ThreeKeystrokesWithinTheWaitAskTheCoreOnce) {
    open(entry("", "we run cooper netties here"));
    EXPECT_EQ(popover->width(), AddToDictionaryPopover::fixedWidth);
    EXPECT_TRUE(field("termField")->hasFocus());
    typeTerm("K");
    time.advanceSeconds(0.1);
    typeTerm("u");
    time.advanceSeconds(0.1);
    typeTerm("b");
    time.advanceSeconds(0.29);
    EXPECT_TRUE(calls.empty());
    time.advanceSeconds(0.02);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(QString("Kub"), QString("we run cooper netties here")));
    EXPECT_EQ(popover->soundsLike(), "cooper netties, koober nettis");
    EXPECT_FALSE(popover->soundsLikeEdited()) << "a suggestion is not an edit";
}

TEST_F(PopoverTest, AUserEditStopsTheSuggestionsEvenWhenEmptied) {
    open(entry("", "cooper netties"));
    typeTerm("Kube");
    QTest::keyClicks(field("soundsLikeField"), "x");
    QTest::keyClick(field("soundsLikeField"), Qt::Key_Backspace);
    EXPECT_TRUE(popover->soundsLikeEdited());
    typeTerm("rnetes");
    time.advanceSeconds(1);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(popover->soundsLike(), "");
}

TEST_F(PopoverTest, ASuggestionEqualToTheFieldChangesNothing) {
    answer = {"x"};
    open(entry("", "x"));
    typeTerm("a");
    time.advanceSeconds(0.3);
    typeTerm("b");
    time.advanceSeconds(0.3);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(popover->soundsLike(), "x");
    EXPECT_FALSE(popover->soundsLikeEdited());
    answer = {};
    typeTerm("c");
    time.advanceSeconds(0.3);
    EXPECT_EQ(popover->soundsLike(), "x") << "no forms leave the field";
}

TEST_F(PopoverTest, AnEmptyRawGivesNoCallAndNoRawSection) {
    open(entry("cleaned", ""));
    EXPECT_EQ(popover->findChild<QWidget*>("rawSection"), nullptr);
    typeTerm("Velto");
    time.advanceSeconds(1);
    EXPECT_TRUE(calls.empty());
    open(entry("cleaned", "raw"));
    EXPECT_NE(popover->findChild<QWidget*>("rawSection"), nullptr);
}

TEST_F(PopoverTest, AddIsDisabledForABlankTermAndReturnAddsAsTyped) {
    open(entry("", ""));
    field("termField")->setText(QStringLiteral(" \u00A0"));
    EXPECT_FALSE(button("addButton")->isEnabled());
    QTest::keyClick(field("termField"), Qt::Key_Return);
    EXPECT_TRUE(added.empty());
    typeTerm("Velto ");
    QTest::keyClicks(field("soundsLikeField"), "vel toe");
    QTest::keyClick(field("soundsLikeField"), Qt::Key_Return);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], std::make_pair(QStringLiteral(" \u00A0Velto "), QString("vel toe")));
    EXPECT_FALSE(popover->isVisible()) << "adding closes it";
}

TEST_F(PopoverTest, CancelAndEscapeCloseWithoutAdding) {
    open(entry("", ""));
    typeTerm("Velto");
    button("cancelButton")->click();
    EXPECT_FALSE(popover->isVisible());
    open(entry("", ""));
    typeTerm("Velto");
    QTest::keyClick(popover.get(), Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    EXPECT_TRUE(added.empty());
}

// A raw transcript of megabytes: the section lays out only the start it
// shows, and the suggestions look at a bounded start, cut after a word.
TEST_F(PopoverTest, AHugeRawTranscriptIsShownAndSearchedByItsStart) {
    QString raw = QStringLiteral("we run cooper netties here ");
    while (raw.size() < 10'000'000) raw += raw;
    open(entry("", raw));
    QStringList lines;
    for (auto* l : popover->findChildren<velto::design::StyledLabel*>())
        if (l->text() == raw) lines = l->displayedLines();
    ASSERT_EQ(lines.size(), 3) << "three lines of the raw transcript";
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("we run cooper netties")));
    EXPECT_TRUE(lines[2].endsWith(QChar(0x2026)));
    typeTerm("Kubernetes");
    time.advanceSeconds(0.31);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_LE(calls[0].second.size(), velto::ui::TranscriptText::expandedLimit);
    EXPECT_TRUE(raw.startsWith(calls[0].second));
    EXPECT_EQ(raw[calls[0].second.size()], QLatin1Char(' ')) << "cut after a whole word";
}
