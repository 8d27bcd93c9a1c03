// The Dictionary pane: the custom dictionary as a table of "Heard as" and
// "Write it" cells, edited in place, with add (a blank term at the end) and
// remove (the row being edited, else the last term once it is shown). The settings window puts it in its
// "Custom dictionary" section. Every keystroke replaces the list in the
// store, which saves at once; terms added elsewhere (the history window)
// show at once. Main thread only.
#pragma once

#include "settings/list_table_model.h"
#include "settings/settings_page.h"

namespace velto::design {
class ListControls;
}

namespace velto::ui {

// Object names: "dictionaryTable", "dictionaryAddButton",
// "dictionaryRemoveButton", "dictionaryCount".
class DictionaryPane final : public SettingsPage {
    Q_OBJECT
public:
    explicit DictionaryPane(SettingsStore& settings, QWidget* parent = nullptr);

    static constexpr int tableHeight = 240;
    enum Column { heardAs, writeIt };

    ListTable* table() const { return table_; }

protected:
    void refresh() override;

private:
    void write(int row, const QString& id, int column, const QString& value);
    void add();
    void remove();

    ListTableModel* model_;
    ListTable* table_;
    design::ListControls* controls_;
};

}  // namespace velto::ui
