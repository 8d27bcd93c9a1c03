// The history window's scrolling column: the history-off banner, then the
// rows of the filtered entries (or the no-match text), 10 apart and inset
// 16. Only the rows on screen exist: a small pool of HistoryRowViews is
// rebound as the view scrolls, and heights measured by entry id are reused
// across searches. Main thread only.
#pragma once

#include "history/history_row_view.h"
#include "history/row_states.h"
#include "history_store.h"

#include <QAbstractScrollArea>
#include <QHash>

#include <vector>

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class HistoryListView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int inset = 16;
    static constexpr int spacing = 10;

    explicit HistoryListView(RowStates& states, QWidget* parent = nullptr);

    // Placed above the rows while shown; the list takes it over.
    void setBanner(QWidget* banner);
    // The rows to show, each id once (the first entry with it); with none,
    // `noMatchText` instead.
    void setContent(std::vector<TranscriptEntry> entries, bool showBanner, const QString& noMatchText);
    const std::vector<TranscriptEntry>& entries() const { return entries_; }

    // The row widgets now bound, top to bottom.
    QList<HistoryRowView*> visibleRows() const;
    // The bound row of `id`, if it is on screen.
    HistoryRowView* rowFor(const QUuid& id) const;
    // Scrolls so that the row of entry `index` is on screen.
    void scrollToIndex(std::size_t index);
    // Scrolls the least that brings `child` of a bound row on screen (its
    // top first when it is taller than the view).
    void ensureVisible(QWidget* child);

signals:
    // Forwarded from whichever row widget shows the entry.
    void deleteRequested(const QUuid& id);
    void addToDictionaryRequested(const QUuid& id, QWidget* anchor);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int rowWidth() const;
    int heightOf(std::size_t index);
    void recomputeOffsets();
    void relayout();
    void bindVisibleRows(std::size_t first, std::size_t end);

    RowStates& states_;
    std::vector<TranscriptEntry> entries_;
    QWidget* banner_ = nullptr;
    bool showBanner_ = false;
    design::StyledLabel* noMatch_;
    QList<HistoryRowView*> pool_;
    QHash<QUuid, HistoryRowView*> bound_;
    QHash<QUuid, int> heights_;  // at heightsWidth_
    int heightsWidth_ = -1;
    std::vector<int> tops_;  // of each row, in content coordinates
    int rowsTop_ = 0;
    int contentHeight_ = 0;
    bool laying_ = false;
};

}  // namespace velto::ui
