#include "settings/general_pane.h"

#include "velto/design/components.h"
#include "velto/design/fitted_text.h"
#include "velto/design/typography.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace velto::ui {

using design::FormRow;
using design::ToggleRow;

const std::vector<std::pair<QString, QString>>& dictationLanguages() {
    static const std::vector<std::pair<QString, QString>> languages = {
        {"en", "English"},    {"es", "Spanish"}, {"fr", "French"},  {"de", "German"}, {"it", "Italian"},
        {"pt", "Portuguese"}, {"nl", "Dutch"},   {"sv", "Swedish"}, {"pl", "Polish"}, {"ru", "Russian"},
    };
    return languages;
}

QString languageName(const QString& code) {
    for (const auto& [c, name] : dictationLanguages())
        if (c == code) return name;
    return code;
}

bool voiceCommandsAvailable(const QString& language) {
    return velto_core::voiceCommandsSupported(language.toStdString());
}

QString voiceCommandsHint(const QString& language) {
    if (voiceCommandsAvailable(language)) return QStringLiteral("Turn off to dictate these words literally.");
    return QStringLiteral("English dictation only — the command words collide with ordinary words in ") +
           design::fittedText(languageName(language), design::Typography::caption().font, design::Hint::maximumWidth) +
           QLatin1Char('.');
}

namespace {
ToggleRow* toggle(const char* name, const QString& text, const std::optional<QString>& hint, QWidget* parent) {
    auto* row = new ToggleRow(text, hint, false, parent);
    row->setObjectName(QLatin1String(name));
    return row;
}
}  // namespace

GeneralPane::GeneralPane(SettingsStore& settings, QWidget* parent) : SettingsPage(settings, {}, parent) {
    tidy_ = toggle("tidyTranscriptRow", "Remove fillers and fix punctuation",
                   QStringLiteral("Runs a local model after transcription."), this);
    corrections_ = toggle("selfCorrectionsRow", "Keep only the fix when you correct yourself",
                          QStringLiteral("“…meet at 2, actually 3” keeps only the fix. Applies during cleanup."), this);
    commands_ = toggle("voiceCommandsRow", "“scratch that”, “new line”, spoken punctuation",
                       voiceCommandsHint(settings.language()), this);
    insert_ = makePicker("insertModePicker", this);
    insert_->addItem(QStringLiteral("Paste automatically"), caseName(InsertMode::autoPaste));
    insert_->addItem(QStringLiteral("Copy only (press Ctrl+V yourself)"), caseName(InsertMode::copyOnly));
    language_ = makePicker("languagePicker", this);
    for (const auto& [code, name] : dictationLanguages()) language_->addItem(name, code);
    memory_ = toggle("memoryRow", "Unload the cleanup model when idle", std::nullopt, this);
    sound_ = toggle("soundRow", "Play a sound when dictation starts and stops", std::nullopt, this);

    addSection("Cleanup", std::nullopt,
               {new FormRow("Tidy transcript", tidy_, this), new FormRow("Self-corrections", corrections_, this),
                new FormRow("Voice commands", commands_, this)});
    addDivider();
    addSection("Text", std::nullopt,
               {new FormRow("Insert by", insert_, this), new FormRow("Language", language_, this)});
    addDivider();
    addSection("Behaviour", std::nullopt, {new FormRow("Memory", memory_, this), new FormRow("Sound", sound_, this)});

    // Written from clicks and choices only: a refresh never writes back.
    connect(tidy_->switchButton(), &QAbstractButton::clicked, this, [this](bool on) { settings_.setRawMode(!on); });
    connect(corrections_->switchButton(), &QAbstractButton::clicked, this,
            [this](bool on) { settings_.setBacktrackCorrection(on); });
    connect(commands_->switchButton(), &QAbstractButton::clicked, this,
            [this](bool on) { settings_.setVoiceCommands(on); });
    connect(memory_->switchButton(), &QAbstractButton::clicked, this,
            [this](bool on) { settings_.setIdleUnloadLlm(on); });
    connect(sound_->switchButton(), &QAbstractButton::clicked, this, [this](bool on) { settings_.setSoundCues(on); });
    connect(insert_, &QComboBox::activated, this, [this](int index) {
        if (auto mode = insertModeFromName(insert_->itemData(index).toString())) settings_.setInsertMode(*mode);
    });
    connect(language_, &QComboBox::activated, this,
            [this](int index) { settings_.setLanguage(language_->itemData(index).toString()); });
    refresh();
}

void GeneralPane::refresh() {
    const SettingsStore& s = settings_;
    showToggle(*tidy_, !s.rawMode());
    showToggle(*corrections_, s.backtrackCorrection());
    showToggle(*commands_, s.voiceCommands());
    commands_->setRowDisabled(!voiceCommandsAvailable(s.language()));
    commands_->hint()->setText(voiceCommandsHint(s.language()));
    showPickerValue(*insert_, caseName(s.insertMode()));
    showPickerValue(*language_, s.language());
    showToggle(*memory_, s.idleUnloadLlm());
    showToggle(*sound_, s.soundCues());
}

}  // namespace velto::ui
