// The accuracy tier picker: one selectable card per tier option, naming the
// tier, its clean-up model with speed and quality hints, and its download
// and memory sizes; the tier recommended for this machine carries a badge.
//
// Used by the onboarding's hardware step and by the settings window's Models
// pane. Both feed it the same way:
//
//     TierPickerView picker(SettingsStore::recommendedTier(),
//                           TierBinding::selectedTier(settings),
//                           velto_core::tierOptions());
//
// The picker keeps no selection of its own: it reads `binding.read` to mark
// a row and calls `binding.write` on every click, also on the row already
// selected (the store then saves again). It re-reads the binding after a
// click and whenever `binding.observe` reports a change; refresh() does the
// same for owners whose binding has no change source. The badge and the
// selection are independent. Main thread only.
#pragma once

#include "settings_store.h"
#include "velto/core_binding.h"

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class TierRadio;

// A two-way binding to a tier choice.
struct TierBinding {
    std::function<TierChoice()> read;
    std::function<void(TierChoice)> write;
    // Calls `onChange` (while `context` lives) when the value changed
    // elsewhere; may be empty.
    std::function<void(QObject* context, std::function<void()> onChange)> observe;

    // SettingsStore.selectedTier, observed through the store's change notice.
    static TierBinding selectedTier(SettingsStore& store);
};

// "%.1f GB" of `megabytes` / 1000, in the C locale whatever the desktop's:
// 800 → "0.8 GB", 999 → "1.0 GB".
QString decimalGigabytes(std::uint32_t megabytes);
// The row's subtitle: "<model> — <speed>, <quality>", hints lower-cased.
QString tierSubtitle(const velto_core::TierOption& option);

// One card: the whole rectangle is the button. Its texts are named "subtitle",
// "download" and "memory".
class TierRow final : public QAbstractButton {
    Q_OBJECT
public:
    TierRow(const velto_core::TierOption& option, bool recommended, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isRecommended() const { return badge_ != nullptr; }

    static constexpr int radioSize = 15;
    static constexpr int cornerRadius = 6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    TierRadio* radio_;
    design::StyledLabel* badge_ = nullptr;
    design::StyledLabel* subtitle_;
    design::StyledLabel* download_;
    design::StyledLabel* memory_;
};

class TierPickerView final : public QWidget {
    Q_OBJECT
public:
    TierPickerView(TierChoice recommended, TierBinding selection, std::vector<velto_core::TierOption> options,
                   QWidget* parent = nullptr);

    // Marks the row the binding reads now.
    void refresh();
    // In the options' order; object names "tierRow-<label>".
    const std::vector<TierRow*>& rows() const { return rows_; }

    static constexpr int rowSpacing = 8;

private:
    TierBinding selection_;
    std::vector<velto_core::TierOption> options_;
    std::vector<TierRow*> rows_;
};

}  // namespace velto::ui
