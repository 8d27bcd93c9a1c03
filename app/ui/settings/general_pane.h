// The General pane: clean-up, self-corrections and voice commands, how the
// text is inserted, the dictation language, unloading when idle and sound
// cues. Voice commands work for English only; for any other language the
// switch is shown disabled with a hint and the stored value is left alone.
#pragma once

#include "settings/settings_page.h"

#include <utility>
#include <vector>

namespace velto::ui {

// The ten dictation languages as (code, name), in picker order.
const std::vector<std::pair<QString, QString>>& dictationLanguages();
// The name of the first language with `code`, else the code itself.
QString languageName(const QString& code);
bool voiceCommandsAvailable(const QString& language);
// The voice-command hint for `language`; a long code is elided to a line.
QString voiceCommandsHint(const QString& language);

// Object names: "tidyTranscriptRow", "selfCorrectionsRow", "voiceCommandsRow",
// "insertModePicker", "languagePicker", "memoryRow", "soundRow".
class GeneralPane final : public SettingsPage {
    Q_OBJECT
public:
    explicit GeneralPane(SettingsStore& settings, QWidget* parent = nullptr);

protected:
    void refresh() override;

private:
    design::ToggleRow* tidy_;
    design::ToggleRow* corrections_;
    design::ToggleRow* commands_;
    QComboBox* insert_;
    QComboBox* language_;
    design::ToggleRow* memory_;
    design::ToggleRow* sound_;
};

}  // namespace velto::ui
