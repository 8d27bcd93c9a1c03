// The history window's texts, word for word, in each of its forms.
#include "history/history_list_view.h"
#include "history/history_window_view.h"

#include "history_test_support.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::ui;
using velto::ui::testing::entry;
using velto::ui::testing::expectTexts;
using velto::ui::testing::joined;
using velto::ui::testing::TextTable;

namespace {

struct HistoryTexts : ui::testing::HistoryFixture {
    std::unique_ptr<HistoryWindowView> window;

    HistoryWindowView& open() {
        window = std::make_unique<HistoryWindowView>(
            history, settings, time, [](const QString&, const QString&) { return QStringList{"koober netties"}; });
        window->show();
        QCoreApplication::processEvents();
        return *window;
    }
};

const TextTable header = {
    {"history", "History"},
    {"searchField", "Search transcripts"},
    {"clearAllButton", "Clear All"},
};

TEST_F(HistoryTexts, EmptyWithHistoryOnAndOff) {
    settings.setHistoryEnabled(true);
    expectTexts(open(), joined({header,
                                {
                                    {"emptyTitle", "No dictations yet"},
                                    {"emptyText", "Text will appear here after your next dictation."},
                                }}));
    settings.setHistoryEnabled(false);
    expectTexts(*window,
                joined({header,
                        {
                            {"emptyTitle", "History is off"},
                            {"emptyText", "Velto keeps no record of your dictations unless you turn history on."},
                            {"enableInSettingsButton", "Enable in Settings…"},
                        }}));
}

TEST_F(HistoryTexts, RowsCollapsedExpandedAndSearchedAway) {
    const auto mail = entry("We use Kubernetes", "we use koober netties", "Mail", "org.gnome.Evolution", false);
    setEntries({mail, entry("second")});
    // The time's blank is ICU's narrow no-break space.
    const TextTable mailHeader = {
        {"appLabel", "Mail"},
        {"dateLabel", "Mar 7, 2025, 12:00\u202FPM"},
        {"durationLabel", "12s"},
        {"notInsertedBadge", "Not inserted"},
        {"entryText", "We use Kubernetes"},
    };
    const TextTable second = {
        {"appLabel", "Unknown app"}, {"dateLabel", "Mar 7, 2025, 12:00\u202FPM"},
        {"durationLabel", "12s"},    {"entryText", "second"},
        {"copyButton", "Copy"},      {"addButton", "Add to Dictionary"},
        {"deleteButton", "Delete"},
    };
    settings.setHistoryEnabled(false);
    expectTexts(open(), joined({header,
                                {{"historyOffBanner", "History is off — new dictations aren't being saved."}},
                                mailHeader,
                                {
                                    {"copyButton", "Copy"},
                                    {"addButton", "Add to Dictionary"},
                                    {"rawToggle", "Show raw"},
                                    {"deleteButton", "Delete"},
                                },
                                second}));

    settings.setHistoryEnabled(true);
    window->rowStates().toggleRaw(mail.id);
    window->list()->rowFor(mail.id)->copy("x");
    QCoreApplication::processEvents();
    expectTexts(*window, joined({header,
                                 mailHeader,
                                 {
                                     {"rawSection", "RAW TRANSCRIPT"},
                                     {"rawText", "we use koober netties"},
                                     // Elided to its line at 560 px; whole in its tooltip.
                                     {"copyButton", "Copied — press Ctrl…"},
                                     {"addButton", "Add to Dictionary"},
                                     {"rawToggle", "Hide raw"},
                                     {"deleteButton", "Delete"},
                                 },
                                 second}));

    EXPECT_EQ(window->list()->rowFor(mail.id)->findChild<QToolButton*>("copyButton")->toolTip(),
              "Copied — press Ctrl+V in the target app");

    window->setSearchText("zebra crossing");
    QCoreApplication::processEvents();
    expectTexts(*window, {
                             {"history", "History"},
                             {"searchField", "zebra crossing"},
                             {"clearAllButton", "Clear All"},
                             {"noMatchText", "No entries match “zebra crossing”."},
                         });
}

TEST_F(HistoryTexts, TheClearAllQuestionAndThePopover) {
    const auto mail = entry("We use Kubernetes", "we use koober netties", "Mail");
    setEntries({mail});
    open().findChild<QToolButton*>("clearAllButton")->click();
    expectTexts(*window->clearAllDialog(),
                {
                    {"clearAllDialog", "Clear all history?"},
                    {"confirmClearAllButton", "Clear All"},
                    {"cancelClearAllButton", "Cancel"},
                    {"clearAllDialog", "Deletes every saved transcript and the history file from this computer."},
                });
    window->clearAllDialog()->reject();

    window->list()->rowFor(mail.id)->findChild<QToolButton*>("addButton")->click();
    expectTexts(*window->popover(), {
                                        {"addToDictionaryPopover", "Add to Dictionary"},
                                        {"termField", "Correct spelling"},
                                        {"soundsLikeField", "Comma-separated"},
                                        {"addToDictionaryPopover", "TERM"},
                                        {"addToDictionaryPopover", "SOUNDS LIKE"},
                                        {"rawSection", "we use koober netties"},
                                        {"rawSection", "RAW TRANSCRIPT"},
                                        {"cancelButton", "Cancel"},
                                        {"addButton", "Add"},
                                    });
}

}  // namespace
