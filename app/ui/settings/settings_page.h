// One pane of the settings window and the helpers the panes share. A pane
// shows the store in refresh(), writes each user action straight to the
// store (which saves at once) and keeps no copy of a setting. Widgets are
// updated only where their value differs, so a refresh never disturbs the
// control being used and never writes back.
#pragma once

#include "settings_store.h"

#include <QVariant>
#include <QWidget>

#include <optional>

class QComboBox;
class QVBoxLayout;

namespace velto::design {
class ToggleRow;
}

namespace velto::ui {

class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // `lists`: the list settings the pane shows. A change of another list
    // (every keystroke in a list pane is one) does not refresh it.
    explicit SettingsPage(SettingsStore& settings, std::initializer_list<Setting> lists = {},
                          QWidget* parent = nullptr);

    // Between the sections of a pane, and between the rows of a section.
    static constexpr int sectionSpacing = 28;
    static constexpr int rowSpacing = 12;
    // The detail column's insets around a pane.
    static constexpr int insetVertical = 30;
    static constexpr int insetHorizontal = 34;

protected:
    // Called on every store change but that of a list the pane does not
    // show; subclasses call it once at the end of their constructor.
    virtual void refresh() = 0;

    // The pane's column, top to bottom.
    QVBoxLayout* column() const { return column_; }
    // A titled section holding `rows` stacked `rowSpacing` apart.
    void addSection(const QString& title, const std::optional<QString>& description,
                    std::initializer_list<QWidget*> rows);
    void addDivider();

    SettingsStore& settings_;

private:
    QVBoxLayout* column_;
};

// Widgets stacked `SettingsPage::rowSpacing` apart, leading-aligned.
QWidget* stackRows(std::initializer_list<QWidget*> rows, QWidget* parent);
// A pop-up picker at its natural width; items carry their value as data.
QComboBox* makePicker(const QString& name, QWidget* parent);
// Shows the item whose data is `value`, or none when no item has it.
void showPickerValue(QComboBox& picker, const QVariant& value);
void showToggle(design::ToggleRow& row, bool on);

}  // namespace velto::ui
