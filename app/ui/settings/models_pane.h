// The Models pane: the accuracy tier picker with the card of a background
// switch in flight, the configured model ids, and the models on disk with
// their sizes, each either in use or deletable after a confirmation.
//
// The storage list is scanned again when the pane comes on screen, each time
// the source reports no switch while the pane is shown (a switch finished or
// was abandoned) and after every deletion. Main thread only.
#pragma once

#include "settings/models_source.h"
#include "settings/settings_page.h"
#include "velto/engine/clock.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace velto::design {
class StyledLabel;
}

namespace velto::ui {

class TickingModelProgressRow;

// Object names: "tierPicker", "switchCard" (with "switchProgress",
// "retryButton", "keepCurrentModelButton", "switchHint",
// "cancelSwitchButton"), "activeSpeech", "activeCleanup", "storageList"
// (rows "storageRow-<id>" holding "inUse" or "deleteButton", rules
// "storageRule", or the text "storageEmpty"), and "deleteModelDialog" while
// a deletion is being confirmed.
class ModelsPane final : public SettingsPage {
    Q_OBJECT
public:
    ModelsPane(SettingsStore& settings, ModelsSource& models, engine::Scheduler& scheduler, QWidget* parent = nullptr);

    // The display name of the first tier's clean-up model with this id, else
    // the id itself.
    static QString modelDisplayName(const std::string& id);
    // The speech model always; a clean-up model when it is the configured one
    // or the target of the switch in flight, even before its download ends.
    bool isInUse(const engine::DownloadedModel& model) const;
    // Abandons the switch, then moves the picker back to the tier whose
    // recommendation is the model in use; no tier recommends it: the picker
    // stays where the user put it.
    void keepCurrentModel();

    // The confirmation's title and message for `model`; none pending gives
    // "Delete model?" and a size of zero.
    static QString deleteTitle(const std::optional<engine::DownloadedModel>& model);
    static QString deleteMessage(const std::optional<engine::DownloadedModel>& model);
    // "Speech · 2.51 GB": the kind word and the size in the file style.
    static QString storageCaption(const engine::DownloadedModel& model);

    const std::optional<engine::DownloadedModel>& pendingDelete() const { return pendingDelete_; }
    QMessageBox* deleteDialog() const { return dialog_; }

    static constexpr int cardSpacing = 8;
    static constexpr int cardInset = 14;
    static constexpr int cardRadius = 6;
    static constexpr int minimumGap = 12;
    static constexpr int storageRowSpacing = 12;
    static constexpr int storageInsetX = 13;
    static constexpr int storageInsetY = 9;
    static constexpr int storageTextSpacing = 2;
    static constexpr int emptyInset = 13;

protected:
    void refresh() override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSwitchCard();
    void showSwitch();
    void showStorage();
    QWidget* makeStorageRow(const engine::DownloadedModel& model, bool inUse);
    void confirmDelete(const engine::DownloadedModel& model);

    ModelsSource& models_;
    engine::Scheduler& scheduler_;
    design::StyledLabel* speech_;
    design::StyledLabel* cleanup_;
    QWidget* card_ = nullptr;
    TickingModelProgressRow* progress_ = nullptr;  // while a switch is shown
    QWidget* failedRow_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* workingRow_ = nullptr;
    QVBoxLayout* storage_ = nullptr;
    // What the storage list shows now, so it is rebuilt only when it changes.
    std::optional<std::vector<std::pair<engine::DownloadedModel, bool>>> shownRows_;
    std::optional<QString> shownEmpty_;
    std::optional<engine::DownloadedModel> pendingDelete_;
    QMessageBox* dialog_ = nullptr;
};

}  // namespace velto::ui
