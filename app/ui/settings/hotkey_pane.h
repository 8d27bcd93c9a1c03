// The Hotkey pane: the key that starts dictation, picked from two titled
// groups (modifier keys, then key combinations), and whether it is held or
// tapped. It only edits the store; moving the registration to the new key
// follows from the store's change elsewhere.
#pragma once

#include "settings/settings_page.h"

class QComboBox;
class QPushButton;

namespace velto::ui {

// Object names: "hotkeyPicker" (its two group titles are disabled items),
// "holdButton", "toggleButton", "hotkeyRefusal" (under the picker, shown
// while the chosen key could not be registered).
class HotkeyPane final : public SettingsPage {
    Q_OBJECT
public:
    explicit HotkeyPane(SettingsStore& settings, QWidget* parent = nullptr);
    void showRefusal(bool refused);

    static constexpr int refusalSpacing = 4;

protected:
    void refresh() override;

private:
    QComboBox* picker_;
    QWidget* refusal_;
    QPushButton* hold_;
    QPushButton* toggle_;
};

}  // namespace velto::ui
