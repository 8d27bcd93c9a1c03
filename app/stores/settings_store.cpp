#include "settings_store.h"

#include <QThread>

#include <unicode/uchar.h>
#include <unistd.h>

namespace velto {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// Space separators and the tab; line breaks are not trimmed.
bool isSpaceChar(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Space characters and the line breaks.
bool isBlankOrBreak(char32_t c) {
    return isSpaceChar(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

QString trimmed(const QString& s, bool (*blank)(char32_t)) {
    const std::u32string u = s.toStdU32String();
    size_t b = 0, e = u.size();
    while (b < e && blank(u[b])) ++b;
    while (e > b && blank(u[e - 1])) --e;
    return QString::fromStdU32String(u.substr(b, e - b));
}

}  // namespace

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    constexpr std::uint64_t kGiB = 1ull << 30;
    const std::uint64_t total = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    return (total + kGiB - 1) / kGiB * kGiB;
}

TierChoice SettingsStore::tierFor(velto_core::HardwareTier tier) {
    switch (tier) {
    case velto_core::HardwareTier::ram8: return TierChoice::low;
    case velto_core::HardwareTier::ram16: return TierChoice::medium;
    case velto_core::HardwareTier::ram32Plus: return TierChoice::high;
    }
    return TierChoice::medium;
}

velto_core::HardwareTier SettingsStore::hardwareTier(TierChoice tier) {
    switch (tier) {
    case TierChoice::low: return velto_core::HardwareTier::ram8;
    case TierChoice::medium: return velto_core::HardwareTier::ram16;
    case TierChoice::high: return velto_core::HardwareTier::ram32Plus;
    }
    return velto_core::HardwareTier::ram16;
}

TierChoice SettingsStore::recommendedTier() { return tierFor(velto_core::tierForMemory(physicalMemoryBytes())); }

std::optional<TierChoice> SettingsStore::tierForCleanupModel(const QString& id) {
    for (TierChoice t : {TierChoice::low, TierChoice::medium, TierChoice::high})
        if (QString::fromStdString(velto_core::recommendModels(hardwareTier(t)).llm.id) == id) return t;
    return std::nullopt;
}

SettingsStore::SettingsStore() : SettingsStore(DefaultsDomain::standard(), physicalMemoryBytes()) {}

SettingsStore::SettingsStore(DefaultsDomain& defaults, std::uint64_t physicalMemory, QObject* parent)
    : QObject(parent), defaults_(defaults) {
    const velto_core::HardwareTier hardware = velto_core::tierForMemory(physicalMemory);
    const velto_core::TierRecommendation recommended = velto_core::recommendModels(hardware);
    const QString key = QString::fromLatin1(kSettingsKey);
    const auto stored = defaults_.readDocument(key);
    const auto decoded = stored ? decodeSettings(*stored) : std::nullopt;
    unreadableFile_ = defaults_.unreadableFile();
    if (decoded) {
        v_ = decoded->values;
        v_.selectedTier = decoded->selectedTier ? *decoded->selectedTier
                                                : tierForCleanupModel(v_.llmModelId).value_or(tierFor(hardware));
    } else {
        v_ = SettingsValues{};
        v_.sttModelId = QString::fromStdString(recommended.stt.id);
        v_.llmModelId = QString::fromStdString(recommended.llm.id);
        v_.selectedTier = tierFor(hardware);
        // Set aside at once and the defaults written in its place: kept
        // before anything replaces it, and the reset said at this launch only.
        keepRejected_ = defaults_.contains(key);
        unreadableAtLaunch_ = keepRejected_;
    }
    autoPaste_ = v_.insertMode == InsertMode::autoPaste;
    if (keepRejected_) save();
}

template <class T, class Signal>
void SettingsStore::assign(Setting setting, T SettingsValues::*field, const T& value, Signal willChange) {
    Q_ASSERT(QThread::currentThread() == thread());
    const T copy = value;  // the argument may alias the stored value
    emit objectWillChange();
    emit(this->*willChange)(copy);
    v_.*field = copy;
    autoPaste_ = v_.insertMode == InsertMode::autoPaste;
    save();
    emit changed(setting);
}

#define VELTO_SETTING_SETTER(name, Name, key, type, fresh)                                     \
    void SettingsStore::set##Name(const type& value) {                                         \
        assign(Setting::name, &SettingsValues::name, value, &SettingsStore::name##WillChange); \
    }
VELTO_SETTINGS(VELTO_SETTING_SETTER)
#undef VELTO_SETTING_SETTER

void SettingsStore::save() {
    const QString key = QString::fromLatin1(kSettingsKey);
    const QByteArray json = encoder_.encode(v_);
    if (json.isEmpty()) return;
    if (keepRejected_) {
        defaults_.quarantine(key);
        if (!defaults_.writeError().isEmpty()) return;  // never replaced before it is kept
        keepRejected_ = false;
    }
    defaults_.writeDocument(key, json);
}

velto_core::Settings SettingsStore::coreSettings() const {
    return velto_core::Settings(v_.hotkeyToggle ? velto_core::HotkeyMode::toggle : velto_core::HotkeyMode::hold,
                                utf8(caseName(v_.hotkeyKey)), utf8(v_.language), v_.rawMode, utf8(v_.sttModelId),
                                utf8(v_.llmModelId), v_.idleUnloadLlm, v_.backtrackCorrection, v_.voiceCommands);
}

std::vector<velto_core::DictionaryEntry> SettingsStore::dictionaryEntries() const {
    std::vector<velto_core::DictionaryEntry> out;
    for (const auto& t : v_.dictionary) {
        std::vector<std::string> sounds;
        for (const QString& piece : t.soundsLike.split(u',', Qt::SkipEmptyParts)) {
            const QString p = trimmed(piece, &isSpaceChar);
            if (!p.isEmpty()) sounds.push_back(utf8(p));
        }
        out.emplace_back(utf8(t.term), std::move(sounds));
    }
    return out;
}

std::vector<velto_core::SnippetEntry> SettingsStore::snippetEntries() const {
    std::vector<velto_core::SnippetEntry> out;
    for (const auto& s : v_.snippets)
        if (!trimmed(s.trigger, &isBlankOrBreak).isEmpty()) out.emplace_back(utf8(s.trigger), utf8(s.expansion));
    return out;
}

std::vector<velto_core::AppModeOverride> SettingsStore::appModeOverrides() const {
    std::vector<velto_core::AppModeOverride> out;
    for (const auto& m : v_.appModes)
        if (!trimmed(m.bundleId, &isBlankOrBreak).isEmpty()) out.emplace_back(utf8(m.bundleId), utf8(m.modeId));
    return out;
}

std::vector<velto_core::CustomMode> SettingsStore::coreCustomModes() const {
    std::vector<velto_core::CustomMode> out;
    for (const auto& m : v_.customModes) out.emplace_back(utf8(m.id), utf8(m.name), utf8(m.instructions));
    return out;
}

std::vector<ModeOption> SettingsStore::modeOptions() const {
    std::vector<ModeOption> out;
    for (ToneChoice t : {ToneChoice::formal, ToneChoice::casual, ToneChoice::technical, ToneChoice::neutral}) {
        QString name = caseName(t);
        name[0] = name[0].toUpper();
        out.push_back({caseName(t), name, true});
    }
    for (const auto& m : v_.customModes)
        out.push_back({m.id, m.name.isEmpty() ? QStringLiteral("Untitled mode") : m.name, false});
    return out;
}

void SettingsStore::deleteCustomMode(const QString& modeId) {
    const QString id = modeId;  // may be a mode's own id, which the first assignment destroys
    auto modes = v_.customModes;
    std::erase_if(modes, [&](const CustomModeItem& m) { return m.id == id; });
    setCustomModes(modes);
    auto apps = v_.appModes;
    std::erase_if(apps, [&](const AppModeItem& m) { return m.modeId == id; });
    setAppModes(apps);
    if (v_.quickModeId == id) setQuickModeId(std::nullopt);
}

}  // namespace velto
