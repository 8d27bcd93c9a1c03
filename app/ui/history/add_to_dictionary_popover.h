// The add-to-dictionary popover: TERM and SOUNDS LIKE fields under a row's
// button. While the user types the term, the heard forms are asked of the
// core once typing pauses for 300 ms and written into SOUNDS LIKE, until
// the user edits that field. Main thread only; the core call is synchronous.
// Closing it (Cancel, Add, Escape or an outside click) deletes it.
#pragma once

#include "history_store.h"
#include "velto/engine/clock.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace velto::ui {

// The core's sounds-like forms of `term` in `transcript`: at most two, best first.
using SoundsLikeSuggester = std::function<QStringList(const QString& term, const QString& transcript)>;
SoundsLikeSuggester coreSoundsLikeSuggester();

// Where a popover of `size` opens for `anchor` (global coordinates) on
// `screen`: under the anchor, or above it when the screen has no room
// below; always inside the screen.
QPoint popoverPosition(const QRect& anchor, const QSize& size, const QRect& screen);

// Object names: "termField", "soundsLikeField", "rawSection", "cancelButton", "addButton".
class AddToDictionaryPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 300;
    static constexpr engine::Duration suggestionDelay = std::chrono::milliseconds(300);

    using OnAdd = std::function<void(const QString& term, const QString& soundsLike)>;

    AddToDictionaryPopover(const TranscriptEntry& entry, OnAdd onAdd, SoundsLikeSuggester suggest,
                           engine::Scheduler& scheduler, QWidget* parent = nullptr);
    ~AddToDictionaryPopover() override;

    // Shows it under `anchor` (above it at the screen's bottom) with the
    // focus in TERM.
    void popUp(QWidget* anchor);

    const TranscriptEntry& entry() const { return entry_; }
    QString term() const;
    QString soundsLike() const;
    bool soundsLikeEdited() const { return soundsLikeEdited_; }

    // Starts the suggestion wait again for the current term, dropping the previous one.
    void refreshSuggestions();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void add();

    TranscriptEntry entry_;
    OnAdd onAdd_;
    SoundsLikeSuggester suggest_;
    engine::Scheduler& scheduler_;
    QLineEdit* term_;
    QLineEdit* soundsLike_;
    QPushButton* add_;
    bool soundsLikeEdited_ = false;
    bool applyingSuggestion_ = false;
    std::optional<engine::Scheduler::TaskId> pending_;
};

}  // namespace velto::ui
