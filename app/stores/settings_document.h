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

// Every stored setting, declared once, in document order (toneOverrides, the
// twenty-first key, is derived from appModes). Each row
//     X(name, Name, key, type, default)
// makes the SettingsValues field, the store's name(), setName() and
// nameWillChange(), and the document's reading and writing of "name".
// A required key rejects a document without it; an optional key that is
// absent or null takes the default, which is also the fresh value. Types are
// spelled in full: moc writes the change streams' types outside the namespace.
// clang-format off
#define VELTO_SETTINGS(X)                                                                                            \
    X(rawMode,             RawMode,             required, bool, false)                                               \
    X(language,            Language,            required, QString, QStringLiteral("en"))                             \
    X(idleUnloadLlm,       IdleUnloadLlm,       required, bool, false)                                               \
    X(dictionary,          Dictionary,          required, std::vector<velto::DictionaryTerm>, {})                    \
    X(hotkeyKey,           HotkeyKey,           required, velto::engine::HotkeyKey, engine::HotkeyKey::rightCommand) \
    X(hotkeyToggle,        HotkeyToggle,        required, bool, false)                                               \
    X(sttModelId,          SttModelId,          required, QString, {})                                               \
    X(llmModelId,          LlmModelId,          required, QString, {})                                               \
    X(soundCues,           SoundCues,           optional, bool, true)                                                \
    X(insertMode,          InsertMode,          optional, velto::InsertMode, InsertMode::autoPaste)                  \
    X(onboardingComplete,  OnboardingComplete,  required, bool, false)                                               \
    X(selectedTier,        SelectedTier,        optional, velto::TierChoice, TierChoice::medium)                     \
    X(backtrackCorrection, BacktrackCorrection, optional, bool, true)                                                \
    X(voiceCommands,       VoiceCommands,       optional, bool, true)                                                \
    X(snippets,            Snippets,            optional, std::vector<velto::SnippetItem>, {})                       \
    X(historyEnabled,      HistoryEnabled,      optional, bool, false)                                               \
    X(historyRetention,    HistoryRetention,    optional, velto::HistoryRetention, HistoryRetention::days30)         \
    X(customModes,         CustomModes,         optional, std::vector<velto::CustomModeItem>, {})                    \
    X(appModes,            AppModes,            optional, std::vector<velto::AppModeItem>, {})                       \
    X(quickModeId,         QuickModeId,         optional, std::optional<QString>, std::nullopt)
// clang-format on

// Names one setting, in document order.
enum class Setting {
#define VELTO_SETTING_NAME(name, Name, key, type, fresh) name,
    VELTO_SETTINGS(VELTO_SETTING_NAME)
#undef VELTO_SETTING_NAME
};

struct SettingsValues {
#define VELTO_SETTING_FIELD(name, Name, key, type, fresh) type name = fresh;
    VELTO_SETTINGS(VELTO_SETTING_FIELD)
#undef VELTO_SETTING_FIELD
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

// Writes the bytes encodeSettings writes, remembering the encoded form of
// each list item by position, so that a save re-encodes only the items that
// changed: a keystroke in a long dictionary costs one term, not the list.
class SettingsEncoder {
public:
    QByteArray encode(const SettingsValues& values);

private:
    template <class T>
    using Encoded = std::vector<std::pair<T, QByteArray>>;
    using Entries = std::vector<std::pair<QByteArray, QByteArray>>;
    template <class T>
    QByteArray list(const std::vector<T>& items, Encoded<T>& memory);
    template <class T>
    auto& memory();
    template <class T>
    void entry(Entries& entries, const char* key, const T& value);
    template <class T>
    void entry(Entries& entries, const char* key, const std::vector<T>& items);
    void entry(Entries& entries, const char* key, const std::optional<QString>& value);

    Encoded<DictionaryTerm> dictionary_;
    Encoded<SnippetItem> snippets_;
    Encoded<CustomModeItem> customModes_;
    Encoded<AppModeItem> appModes_;
};

// The legacy list written beside appModes: the modes that are built-in tones, with fresh ids.
std::vector<ToneOverrideItem> deriveToneOverrides(const std::vector<AppModeItem>& appModes);

}  // namespace velto
