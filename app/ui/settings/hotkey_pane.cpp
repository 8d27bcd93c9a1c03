#include "settings/hotkey_pane.h"

#include "velto/design/components.h"
#include "velto/design/typography.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStandardItemModel>

namespace velto::ui {

namespace {
void addGroupTitle(QComboBox& picker, const QString& title) {
    picker.addItem(title);
    auto* item = qobject_cast<QStandardItemModel*>(picker.model())->item(picker.count() - 1);
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
}

QPushButton* segment(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    button->setFont(design::Typography::body().font);
    return button;
}
}  // namespace

HotkeyPane::HotkeyPane(SettingsStore& settings, QWidget* parent) : SettingsPage(settings, {}, parent) {
    picker_ = makePicker("hotkeyPicker", this);
    addGroupTitle(*picker_, QStringLiteral("Modifier keys (needs Input Monitoring)"));
    for (engine::HotkeyKey key : engine::allHotkeyKeys) {
        if (!engine::isModifierOnly(key)) continue;
        picker_->addItem(QString::fromUtf8(engine::label(key)), caseName(key));
    }
    addGroupTitle(*picker_, QStringLiteral("Shortcuts (no permission needed)"));
    for (engine::HotkeyKey key : engine::allHotkeyKeys) {
        if (engine::isModifierOnly(key)) continue;
        picker_->addItem(QString::fromUtf8(engine::label(key)), caseName(key));
    }

    auto* mode = new QWidget(this);
    auto* segments = new QHBoxLayout(mode);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    hold_ = segment(QStringLiteral("Hold"), "holdButton", mode);
    toggle_ = segment(QStringLiteral("Toggle"), "toggleButton", mode);
    segments->addWidget(hold_);
    segments->addWidget(toggle_);
    auto* group = new QButtonGroup(mode);
    group->addButton(hold_);
    group->addButton(toggle_);

    refusal_ = new design::Hint(QStringLiteral("Another app is using this hotkey — choose another one."), this);
    refusal_->setObjectName(QStringLiteral("hotkeyRefusal"));
    refusal_->hide();
    auto* choice = new QWidget(this);
    auto* choiceColumn = new QVBoxLayout(choice);
    choiceColumn->setContentsMargins(0, 0, 0, 0);
    choiceColumn->setSpacing(refusalSpacing);
    choiceColumn->addWidget(picker_, 0, Qt::AlignLeading);
    choiceColumn->addWidget(refusal_);

    column()->addWidget(stackRows(
        {new design::FormRow("Hold to dictate", choice, this), new design::FormRow("Mode", mode, this),
         new design::FormRow(QString(),
                             new design::Hint("Hold records while the key is down. Toggle starts on the first tap "
                                              "and stops on the next. Press Escape to cancel a recording.",
                                              this),
                             this)},
        this));

    connect(picker_, &QComboBox::activated, this, [this](int index) {
        if (auto key = engine::decodeHotkeyKey(picker_->itemData(index).toString().toStdString()))
            settings_.setHotkeyKey(*key);
    });
    connect(hold_, &QPushButton::clicked, this, [this] { settings_.setHotkeyToggle(false); });
    connect(toggle_, &QPushButton::clicked, this, [this] { settings_.setHotkeyToggle(true); });
    refresh();
}

void HotkeyPane::showRefusal(bool refused) { refusal_->setVisible(refused); }

void HotkeyPane::refresh() {
    showPickerValue(*picker_, caseName(settings_.hotkeyKey()));
    QPushButton* on = settings_.hotkeyToggle() ? toggle_ : hold_;
    if (!on->isChecked()) on->setChecked(true);
}

}  // namespace velto::ui
