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
    // A stored document that could not be read gave way to the defaults at
    // launch: it was set aside beside them as it was loaded.
    bool unreadableAtLaunch() const { return unreadableAtLaunch_; }
    // The settings file could not be read at all at launch (its path and the
    // reason): the settings exist but are unknown, and the file stays as it is.
    const QString& unreadableFile() const { return unreadableFile_; }

    // name() and setName(value) for every setting of VELTO_SETTINGS
    // (settings_document.h). An assignment announces the new value, stores it
    // and saves (see assign).
#define VELTO_SETTING_ACCESSORS(name, Name, key, type, fresh) \
    const type& name() const { return v_.name; }              \
    void set##Name(const type& value);
    VELTO_SETTINGS(VELTO_SETTING_ACCESSORS)
#undef VELTO_SETTING_ACCESSORS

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
    // Each setting's change stream, nameWillChange(value): the new value,
    // delivered before it is stored. moc expands the list; the store test
    // finds every stream by its name.
#define VELTO_SETTING_STREAM(name, Name, key, type, fresh) void name##WillChange(const type& value);
    VELTO_SETTINGS(VELTO_SETTING_STREAM)
#undef VELTO_SETTING_STREAM
    // After the value of `setting` is stored and saved: views refresh from
    // here, and a view that shows one list need not for another.
    void changed(velto::Setting setting);

private:
    template <class T, class Signal>
    void assign(Setting setting, T SettingsValues::*field, const T& value, Signal willChange);

    DefaultsDomain& defaults_;
    SettingsValues v_;
    SettingsEncoder encoder_;
    std::atomic<bool> autoPaste_{true};
    bool keepRejected_ = false;
    bool unreadableAtLaunch_ = false;
    QString unreadableFile_;
};

}  // namespace velto
