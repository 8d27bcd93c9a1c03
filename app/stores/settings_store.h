// Every user setting as one observable model. An assignment announces the
// new value, stores it and rewrites the whole document at once; there is no
// batching and no equality check.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "settings_document.h"
#include "user_defaults.h"
#include "velto/core_binding.h"

namespace velto {

struct ModeOption {
    QString id;
    QString name;
    bool isBuiltin = false;
    bool operator==(const ModeOption&) const = default;
};

// Installed memory: the kernel's total rounded up to a whole GiB (it keeps
// some for itself, while machines come in whole GiB).
std::uint64_t physicalMemoryBytes();

class SettingsStore final : public QObject {
    Q_OBJECT
public:
    SettingsStore();
    SettingsStore(DefaultsDomain& defaults, std::uint64_t physicalMemory, QObject* parent = nullptr);

    const SettingsValues& values() const { return v_; }

    bool rawMode() const { return v_.rawMode; }
    bool backtrackCorrection() const { return v_.backtrackCorrection; }
    bool voiceCommands() const { return v_.voiceCommands; }
    const QString& language() const { return v_.language; }
    bool idleUnloadLlm() const { return v_.idleUnloadLlm; }
    const std::vector<DictionaryTerm>& dictionary() const { return v_.dictionary; }
    const std::vector<SnippetItem>& snippets() const { return v_.snippets; }
    const std::vector<CustomModeItem>& customModes() const { return v_.customModes; }
    const std::vector<AppModeItem>& appModes() const { return v_.appModes; }
    const std::optional<QString>& quickModeId() const { return v_.quickModeId; }
    engine::HotkeyKey hotkeyKey() const { return v_.hotkeyKey; }
    bool hotkeyToggle() const { return v_.hotkeyToggle; }
    const QString& sttModelId() const { return v_.sttModelId; }
    const QString& llmModelId() const { return v_.llmModelId; }
    TierChoice selectedTier() const { return v_.selectedTier; }
    bool soundCues() const { return v_.soundCues; }
    InsertMode insertMode() const { return v_.insertMode; }
    bool historyEnabled() const { return v_.historyEnabled; }
    HistoryRetention historyRetention() const { return v_.historyRetention; }
    bool onboardingComplete() const { return v_.onboardingComplete; }

    void setRawMode(bool v);
    void setBacktrackCorrection(bool v);
    void setVoiceCommands(bool v);
    void setLanguage(const QString& v);
    void setIdleUnloadLlm(bool v);
    void setDictionary(const std::vector<DictionaryTerm>& v);
    void setSnippets(const std::vector<SnippetItem>& v);
    void setCustomModes(const std::vector<CustomModeItem>& v);
    void setAppModes(const std::vector<AppModeItem>& v);
    void setQuickModeId(const std::optional<QString>& v);
    void setHotkeyKey(engine::HotkeyKey v);
    void setHotkeyToggle(bool v);
    void setSttModelId(const QString& v);
    void setLlmModelId(const QString& v);
    void setSelectedTier(TierChoice v);
    void setSoundCues(bool v);
    void setInsertMode(InsertMode v);
    void setHistoryEnabled(bool v);
    void setHistoryRetention(HistoryRetention v);
    void setOnboardingComplete(bool v);

    void save();

    // What the dictation controller's providers hand to the core.
    velto_core::Settings coreSettings() const;
    std::vector<velto_core::DictionaryEntry> dictionaryEntries() const;
    std::vector<velto_core::SnippetEntry> snippetEntries() const;
    std::vector<velto_core::AppModeOverride> appModeOverrides() const;
    std::vector<velto_core::CustomMode> coreCustomModes() const;
    // Safe from any thread: the pipeline asks it while inserting.
    bool autoPaste() const { return autoPaste_.load(); }

    std::vector<ModeOption> modeOptions() const;
    void deleteCustomMode(const QString& id);

    static TierChoice recommendedTier();
    static std::optional<TierChoice> tierForCleanupModel(const QString& id);
    static TierChoice tierFor(velto_core::HardwareTier tier);
    static velto_core::HardwareTier hardwareTier(TierChoice tier);

signals:
    // Before every assignment, whatever the property.
    void objectWillChange();
    // Each property's change stream: the new value, delivered before it is stored.
    void rawModeWillChange(bool value);
    void backtrackCorrectionWillChange(bool value);
    void voiceCommandsWillChange(bool value);
    void languageWillChange(const QString& value);
    void idleUnloadLlmWillChange(bool value);
    void dictionaryWillChange(const std::vector<velto::DictionaryTerm>& value);
    void snippetsWillChange(const std::vector<velto::SnippetItem>& value);
    void customModesWillChange(const std::vector<velto::CustomModeItem>& value);
    void appModesWillChange(const std::vector<velto::AppModeItem>& value);
    void quickModeIdWillChange(const std::optional<QString>& value);
    void hotkeyKeyWillChange(velto::engine::HotkeyKey value);
    void hotkeyToggleWillChange(bool value);
    void sttModelIdWillChange(const QString& value);
    void llmModelIdWillChange(const QString& value);
    void selectedTierWillChange(velto::TierChoice value);
    void soundCuesWillChange(bool value);
    void insertModeWillChange(velto::InsertMode value);
    void historyEnabledWillChange(bool value);
    void historyRetentionWillChange(velto::HistoryRetention value);
    void onboardingCompleteWillChange(bool value);
    // After the value is stored and saved: views refresh from here.
    void changed();

private:
    template <class T, class Signal>
    void assign(T SettingsValues::*field, const T& value, Signal willChange);

    DefaultsDomain& defaults_;
    SettingsValues v_;
    std::atomic<bool> autoPaste_{true};
    bool keepRejected_ = false;
};

}  // namespace velto
