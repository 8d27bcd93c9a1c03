// The one settings document, "velto.settings.v1": its item records, stored
// enumerations (by case name), strict reader with the legacy migration, and
// the writer.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

#include "history_store.h"
#include "velto/engine/hotkeys.h"

namespace velto {

enum class InsertMode { autoPaste, copyOnly };
enum class TierChoice { low, medium, high };
enum class ToneChoice { formal, casual, technical, neutral };

inline constexpr const char* kSettingsKey = "velto.settings.v1";

QString caseName(HistoryRetention v);
QString caseName(InsertMode v);
QString caseName(TierChoice v);
QString caseName(ToneChoice v);
QString caseName(engine::HotkeyKey v);

std::optional<HistoryRetention> historyRetentionFromName(const QString& name);
std::optional<InsertMode> insertModeFromName(const QString& name);
std::optional<TierChoice> tierChoiceFromName(const QString& name);
std::optional<ToneChoice> toneChoiceFromName(const QString& name);

struct DictionaryTerm {
    QUuid id;
    QString term;
    QString soundsLike;  // comma-separated, as the user typed them
    bool operator==(const DictionaryTerm&) const = default;
};

struct SnippetItem {
    QUuid id;
    QString trigger;
    QString expansion;
    bool operator==(const SnippetItem&) const = default;
};

struct CustomModeItem {
    QString id;  // a new mode takes the upper-case text of a fresh UUID
    QString name;
    QString instructions;
    bool operator==(const CustomModeItem&) const = default;
};

struct AppModeItem {
    QUuid id;
    QString bundleId;
    QString modeId;  // a tone's case name or a custom mode's id
    bool operator==(const AppModeItem&) const = default;
};

// The legacy per-application tone; lives only in the document.
struct ToneOverrideItem {
    QUuid id;
    QString bundleId;
    ToneChoice tone = ToneChoice::neutral;
    bool operator==(const ToneOverrideItem&) const = default;
};

// Every stored setting, in document order (toneOverrides is derived).
struct SettingsValues {
    bool rawMode = false;
    QString language = QStringLiteral("en");
    bool idleUnloadLlm = false;
    std::vector<DictionaryTerm> dictionary;
    engine::HotkeyKey hotkeyKey = engine::HotkeyKey::rightCommand;
    bool hotkeyToggle = false;
    QString sttModelId;
    QString llmModelId;
    bool soundCues = true;
    InsertMode insertMode = InsertMode::autoPaste;
    bool onboardingComplete = false;
    TierChoice selectedTier = TierChoice::medium;
    bool backtrackCorrection = true;
    bool voiceCommands = true;
    std::vector<SnippetItem> snippets;
    bool historyEnabled = false;
    HistoryRetention historyRetention = HistoryRetention::days30;
    std::vector<CustomModeItem> customModes;
    std::vector<AppModeItem> appModes;
    std::optional<QString> quickModeId;
    bool operator==(const SettingsValues&) const = default;
};

struct DecodedSettings {
    SettingsValues values;
    // None when the document has no selectedTier: the store derives it.
    std::optional<TierChoice> selectedTier;
};

// None when the document is rejected as a whole.
std::optional<DecodedSettings> decodeSettings(const QByteArray& json);
QByteArray encodeSettings(const SettingsValues& values);

// The legacy list written beside appModes: the modes that are built-in tones, with fresh ids.
std::vector<ToneOverrideItem> deriveToneOverrides(const std::vector<AppModeItem>& appModes);

}  // namespace velto
