// One history entry as a card: the app, date, duration and "Not inserted"
// badge; the text (three lines until expanded) and the raw transcript; the
// Copy, Add to Dictionary, Show raw and Delete actions and a context menu.
// The list recycles rows: setEntry() rebinds one, and its view state lives
// in RowStates by entry id. Texts are plain and selectable.
#pragma once

#include "history/row_states.h"
#include "history_store.h"

#include <QWidget>

class QMenu;
class QToolButton;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class TranscriptText;

// The entry's date as ICU's medium date and short time of the default
// locale, in the local time zone: "Mar 7, 2025, 12:00 PM".
QString historyDateText(double referenceSeconds);

// Object names: "appLabel", "dateLabel", "durationLabel", "notInsertedBadge",
// "entryText", "rawSection", "rawText", "cutNote", "copyButton", "addButton",
// "rawToggle", "deleteButton".
class HistoryRowView final : public QWidget {
    Q_OBJECT
public:
    HistoryRowView(RowStates& states, QWidget* parent = nullptr);

    // `cleaned`, else `raw`.
    static QString displayText(const TranscriptEntry& entry);
    // `appName`, else `appBundleId`, else "Unknown app".
    static QString appLabel(const TranscriptEntry& entry);

    void setEntry(const TranscriptEntry& entry);
    const TranscriptEntry& entry() const { return entry_; }
    // Shows the row's state from RowStates again.
    void refresh();

    // Plain text on the clipboard (no keystroke, nothing restored), then
    // the copy confirmation.
    void copy(const QString& text);
    QMenu* makeContextMenu();

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void deleteRequested(const QUuid& id);
    // The popover opens under `anchor`.
    void addToDictionaryRequested(const QUuid& id, QWidget* anchor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasRawToggle() const;
    // Shows the copy label whole, or elided to what a row `rowWidth` wide
    // leaves beside the other actions.
    void fitCopyLabel(int rowWidth) const;

    RowStates& states_;
    TranscriptEntry entry_;
    design::StyledLabel* app_;
    design::StyledLabel* date_;
    design::StyledLabel* duration_;
    QWidget* badge_;
    TranscriptText* text_;
    QWidget* rawSection_;
    TranscriptText* raw_;
    design::StyledLabel* cutNote_;
    QToolButton* copy_;
    QToolButton* add_;
    QToolButton* rawToggle_;
    QToolButton* delete_;
    QString copyLabel_;  // the whole label, however much of it shows
};

}  // namespace velto::ui
