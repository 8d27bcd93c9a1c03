// The Modes pane: the custom modes as a table of name cells edited in place
// with a one-line preview of the instructions, the editor of the selected
// mode's instructions, and the per-application table of application ids,
// each with a pop-up of the modes a user can pick. The pop-ups are filled
// afresh from the store's mode options on every change, so renaming a mode
// renames its entries at once. Deleting a mode goes through the store, which
// also drops its per-application rows and the quick mode naming it. The
// selection is the pane's own and never stored. Main thread only.
#pragma once

#include "settings/list_table_model.h"
#include "settings/settings_page.h"

namespace velto::design {
class ListControls;
}

namespace velto::ui {

// Object names: "modesTable", "modesAddButton", "modesRemoveButton",
// "modesCount", "instructionsEditor", "appModesTable", "appModesAddButton",
// "appModesRemoveButton", "appModesCount".
class ModesPane final : public SettingsPage {
    Q_OBJECT
public:
    explicit ModesPane(SettingsStore& settings, QWidget* parent = nullptr);

    static constexpr int modesHeight = 130;
    static constexpr int instructionsHeight = 80;
    static constexpr int appModesHeight = 150;
    enum ModeColumn { name, instructions };
    enum AppColumn { appId, mode };

    std::optional<QString> selectedMode() const { return selected_; }
    void selectMode(const std::optional<QString>& id);
    ListTable* modesTable() const { return modes_; }
    ListTable* appModesTable() const { return apps_; }
    ItemTextEditor* instructionsEditor() const { return instructions_; }

protected:
    void refresh() override;

private:
    void writeMode(int row, const QString& id, const QString& value);
    void writeInstructions(const QString& text);
    void writeApp(int row, const QString& id, int column, const QString& value);
    void addMode();
    void removeMode();
    void addApp();
    void removeApp();

    std::optional<QString> selected_;
    ListTable* modes_;
    design::ListControls* modeControls_;
    ItemTextEditor* instructions_;
    ListTable* apps_;
    design::ListControls* appControls_;
};

}  // namespace velto::ui
