// The Snippets pane: the snippets as a table of trigger cells edited in
// place with a one-line preview of each expansion, add and remove under it,
// and the multi-line editor of the selected snippet's expansion. The
// selection is the pane's own, kept for the window's lifetime and never
// stored; it may name a snippet that is gone, and then the editor shows
// nothing and writes nothing. Main thread only.
#pragma once

#include "settings/list_table_model.h"
#include "settings/settings_page.h"

#include <QUuid>

namespace velto::design {
class ListControls;
}

namespace velto::ui {

// Object names: "snippetsTable", "snippetsAddButton", "snippetsRemoveButton",
// "snippetsCount", "expansionEditor".
class SnippetsPane final : public SettingsPage {
    Q_OBJECT
public:
    explicit SnippetsPane(SettingsStore& settings, QWidget* parent = nullptr);

    static constexpr int tableHeight = 170;
    static constexpr int expansionHeight = 110;
    enum Column { trigger, expansion };

    std::optional<QUuid> selectedSnippet() const { return selected_; }
    void selectSnippet(const std::optional<QUuid>& id);
    ListTable* table() const { return table_; }
    ItemTextEditor* expansionEditor() const { return expansion_; }

protected:
    void refresh() override;

private:
    void write(int row, const QString& id, int column, const QString& value);
    void writeExpansion(const QString& text);
    void add();
    void remove();

    std::optional<QUuid> selected_;
    ListTableModel* model_;
    ListTable* table_;
    design::ListControls* controls_;
    ItemTextEditor* expansion_;
};

}  // namespace velto::ui
