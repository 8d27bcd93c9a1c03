// The history window ("Velto History"): a header with the mark, the search
// box and "Clear All"; the entries filtered by the search in a list that
// builds only the rows on screen; the empty, no-match and history-off
// states; deletion; the clear-all confirmation. It follows the store and
// the settings live. Main thread only. "Enable in Settings…" leaves the
// window as a signal; history stays off until the user turns it on there.
#pragma once

#include "history/add_to_dictionary_popover.h"
#include "history/history_text.h"
#include "history/row_states.h"
#include "history_store.h"
#include "settings_store.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <future>

class QLineEdit;

class QStackedWidget;
class QToolButton;
class QPushButton;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class HistoryListView;

// Object names: "searchField", "clearSearchButton", "clearAllButton",
// "emptyState", "emptyTitle", "emptyText", "enableInSettingsButton",
// "historyOffBanner", "historyOffSymbol", "searchSymbol", "historyList",
// "noMatchText", "clearAllDialog".
class HistoryWindowView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{560, 480};
    static constexpr QSize minimumWindowSize{440, 320};

    enum class Content { empty, rows, noMatch };

    HistoryWindowView(TranscriptHistoryStore& history, SettingsStore& settings, engine::Scheduler& scheduler,
                      SoundsLikeSuggester suggest = coreSoundsLikeSuggester(), QWidget* parent = nullptr);

    // The entries whose cleaned text, raw text or shown app name contains the
    // search text trimmed of blanks, compared with ICU full case folding on
    // NFC text; all of them, unchanged, for a search of blanks.
    static std::vector<TranscriptEntry> filteredEntries(const std::vector<TranscriptEntry>& entries,
                                                        const QString& searchText);
    std::vector<TranscriptEntry> filteredEntries();
    // Removes every entry with `id`, then saves once.
    void deleteEntry(const QUuid& id);
    // The merge rule of mergedDictionary(), assigned to the store once (not
    // at all for a blank term).
    static void addToDictionary(SettingsStore& settings, const QString& term, const QString& soundsLike);
    void addToDictionary(const QString& term, const QString& soundsLike) {
        addToDictionary(settings_, term, soundsLike);
    }

    QString searchText() const;
    void setSearchText(const QString& text);
    bool confirmingClearAll() const { return confirmingClearAll_; }
    Content content() const;
    HistoryListView* list() const { return list_; }
    RowStates& rowStates() { return states_; }
    // The open add-to-dictionary popover, if any.
    AddToDictionaryPopover* popover() const { return popover_; }
    QMessageBox* clearAllDialog() const { return dialog_; }

    // Presents the popover for entry `id` under `anchor`.
    void openAddToDictionary(const QUuid& id, QWidget* anchor);

signals:
    void enableInSettingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    // The window is kept when closed: opened again, it starts afresh.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeEmptyState();
    void refresh();
    void confirmClearAll();

    TranscriptHistoryStore& history_;
    SettingsStore& settings_;
    engine::Scheduler& scheduler_;
    SoundsLikeSuggester suggest_;
    RowStates states_;
    SearchIndex index_;
    std::future<SearchIndex> folding_;  // the first index, until a search needs it
    bool confirmingClearAll_ = false;

    QLineEdit* search_ = nullptr;
    QToolButton* clearSearch_ = nullptr;
    QToolButton* clearAll_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* emptyState_ = nullptr;
    design::StyledLabel* emptyTitle_ = nullptr;
    design::StyledLabel* emptyText_ = nullptr;
    QPushButton* enable_ = nullptr;
    HistoryListView* list_ = nullptr;
    QPointer<AddToDictionaryPopover> popover_;
    QPointer<QMessageBox> dialog_;
};

}  // namespace velto::ui
