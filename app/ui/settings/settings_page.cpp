#include "settings/settings_page.h"

#include "velto/design/components.h"
#include "velto/design/typography.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace velto::ui {

namespace {
bool isList(Setting setting) {
    return setting == Setting::dictionary || setting == Setting::snippets || setting == Setting::customModes ||
           setting == Setting::appModes;
}
}  // namespace

SettingsPage::SettingsPage(SettingsStore& settings, std::initializer_list<Setting> lists, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(sectionSpacing);
    connect(&settings_, &SettingsStore::changed, this, [this, shown = std::vector<Setting>(lists)](Setting setting) {
        if (!isList(setting) || std::find(shown.begin(), shown.end(), setting) != shown.end()) refresh();
    });
}

void SettingsPage::addSection(const QString& title, const std::optional<QString>& description,
                              std::initializer_list<QWidget*> rows) {
    column_->addWidget(new design::PaneSection(title, description, stackRows(rows, this), this));
}

void SettingsPage::addDivider() { column_->addWidget(new design::PaneDivider(this)); }

QWidget* stackRows(std::initializer_list<QWidget*> rows, QWidget* parent) {
    auto* stack = new QWidget(parent);
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SettingsPage::rowSpacing);
    for (QWidget* row : rows) layout->addWidget(row, 0, Qt::AlignLeading);
    return stack;
}

QComboBox* makePicker(const QString& name, QWidget* parent) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName(name);
    picker->setFont(design::Typography::body().font);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return picker;
}

void showPickerValue(QComboBox& picker, const QVariant& value) {
    const int index = picker.findData(value);
    if (picker.currentIndex() != index) picker.setCurrentIndex(index);
}

void showToggle(design::ToggleRow& row, bool on) {
    if (row.isOn() != on) row.setOn(on);
}

}  // namespace velto::ui
