#include "history/history_list_view.h"

#include "velto/design/palette.h"
#include "velto/design/styled_label.h"
#include "velto/design/typography.h"

#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <utility>

namespace velto::ui {

namespace {
// Room above and below the no-match text.
constexpr int noMatchMargin = 20;
// Until a row has been on screen its height is guessed.
constexpr int estimatedRowHeight = 120;

int heightAt(const QWidget* widget, int width) {
    return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}
}  // namespace

HistoryListView::HistoryListView(RowStates& states, QWidget* parent) : QAbstractScrollArea(parent), states_(states) {
    setObjectName(QStringLiteral("historyList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    noMatch_ = new design::StyledLabel({}, design::Typography::body(), design::Palette::inkSecondary, viewport());
    noMatch_->setObjectName(QStringLiteral("noMatchText"));
    noMatch_->setWordWrap(true);
    noMatch_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noMatch_->hide();
    connect(&states_, &RowStates::stateChanged, this, [this](const QUuid& id) {
        // A bound row is measured again at once: a guessed height would
        // shrink the range and lose the scroll inside a tall row.
        if (HistoryRowView* row = bound_.value(id)) {
            row->refresh();
            if (heightsWidth_ == rowWidth()) heights_.insert(id, row->heightForWidth(rowWidth()));
            else heights_.remove(id);
        } else {
            heights_.remove(id);
        }
        relayout();
    });
}

void HistoryListView::setBanner(QWidget* banner) {
    banner_ = banner;
    banner_->setParent(viewport());
    banner_->setVisible(showBanner_);
    relayout();
}

void HistoryListView::setContent(std::vector<TranscriptEntry> entries, bool showBanner, const QString& noMatchText) {
    // Rows are bound by entry id: an id listed twice (a hand-edited file)
    // is drawn once, as its first entry, or it would leave a blank row.
    QSet<QUuid> seen;
    std::erase_if(entries, [&](const TranscriptEntry& e) {
        if (seen.contains(e.id)) return true;
        seen.insert(e.id);
        return false;
    });
    entries_ = std::move(entries);
    showBanner_ = showBanner;
    noMatch_->setText(noMatchText);
    relayout();
}

QList<HistoryRowView*> HistoryListView::visibleRows() const {
    QList<HistoryRowView*> rows = bound_.values();
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return rows;
}

HistoryRowView* HistoryListView::rowFor(const QUuid& id) const { return bound_.value(id); }

void HistoryListView::scrollToIndex(std::size_t index) {
    if (index >= tops_.size()) return;
    verticalScrollBar()->setValue(tops_[index] - inset);
    relayout();
}

void HistoryListView::ensureVisible(QWidget* child) {
    if (!child || !viewport()->isAncestorOf(child)) return;
    const QRect shown(child->mapTo(viewport(), QPoint()), child->size());
    const int below = shown.bottom() + 1 + spacing - viewport()->height();
    const int above = shown.top() - spacing;
    const int by = above < 0 ? above : below > 0 ? std::min(below, above) : 0;
    if (by == 0) return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + by);
    relayout();
}

int HistoryListView::rowWidth() const { return std::max(0, viewport()->width() - 2 * inset); }

int HistoryListView::heightOf(std::size_t index) { return heights_.value(entries_[index].id, estimatedRowHeight); }

void HistoryListView::recomputeOffsets() {
    if (heightsWidth_ != rowWidth()) {
        heights_.clear();
        heightsWidth_ = rowWidth();
    }
    int y = inset;
    if (banner_ && showBanner_) y += heightAt(banner_, rowWidth()) + spacing;
    rowsTop_ = y;
    tops_.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        tops_[i] = y;
        y += heightOf(i) + spacing;
    }
    if (entries_.empty()) y += 2 * noMatchMargin + noMatch_->heightForWidth(rowWidth());
    else y -= spacing;
    contentHeight_ = y + inset;
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker block(bar);
    bar->setRange(0, std::max(0, contentHeight_ - viewport()->height()));
    bar->setPageStep(viewport()->height());
}

void HistoryListView::bindVisibleRows(std::size_t first, std::size_t end) {
    // A row already showing an entry keeps it (its selection stays); the rest are rebound.
    QHash<QUuid, HistoryRowView*> previous = std::exchange(bound_, {});
    QSet<HistoryRowView*> taken;
    for (std::size_t i = first; i < end; ++i)
        if (HistoryRowView* row = previous.value(entries_[i].id)) {
            bound_.insert(entries_[i].id, row);
            taken.insert(row);
        }
    QList<HistoryRowView*> free;
    for (HistoryRowView* row : std::as_const(pool_))
        if (!taken.contains(row)) free << row;
    for (std::size_t i = first; i < end; ++i) {
        const QUuid& id = entries_[i].id;
        if (bound_.contains(id)) continue;
        HistoryRowView* row = nullptr;
        if (!free.isEmpty()) {
            row = free.takeLast();
        } else {
            row = new HistoryRowView(states_, viewport());
            connect(row, &HistoryRowView::deleteRequested, this, &HistoryListView::deleteRequested);
            connect(row, &HistoryRowView::addToDictionaryRequested, this, &HistoryListView::addToDictionaryRequested);
            pool_ << row;
        }
        bound_.insert(id, row);
    }
    for (HistoryRowView* row : std::as_const(free)) row->hide();
}

void HistoryListView::relayout() {
    if (laying_) return;
    laying_ = true;
    const int width = rowWidth();
    // Rows measured on screen may differ from their guess: place them again.
    for (int pass = 0; pass < 3; ++pass) {
        recomputeOffsets();
        const int scroll = verticalScrollBar()->value();
        const int bottom = scroll + viewport()->height();
        auto it = std::upper_bound(tops_.begin(), tops_.end(), scroll);
        std::size_t first = it == tops_.begin() ? 0 : std::size_t(it - tops_.begin() - 1);
        std::size_t end = first;
        while (end < entries_.size() && tops_[end] < bottom) ++end;
        bindVisibleRows(first, end);
        bool changed = false;
        for (std::size_t i = first; i < end; ++i) {
            HistoryRowView* row = bound_.value(entries_[i].id);
            row->setEntry(entries_[i]);
            const int h = row->heightForWidth(width);
            if (heights_.value(entries_[i].id, -1) != h) {
                heights_.insert(entries_[i].id, h);
                changed = true;
            }
        }
        if (!changed || pass == 2) {
            for (std::size_t i = first; i < end; ++i) {
                HistoryRowView* row = bound_.value(entries_[i].id);
                row->setGeometry(inset, tops_[i] - scroll, width, heightOf(i));
                row->show();
            }
            break;
        }
    }
    const int scroll = verticalScrollBar()->value();
    if (banner_) {
        banner_->setVisible(showBanner_);
        banner_->setGeometry(inset, inset - scroll, width, heightAt(banner_, width));
    }
    noMatch_->setVisible(entries_.empty());
    noMatch_->setGeometry(inset, rowsTop_ + noMatchMargin - scroll, width, noMatch_->heightForWidth(width));
    laying_ = false;
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

void HistoryListView::scrollContentsBy(int, int) { relayout(); }

}  // namespace velto::ui
