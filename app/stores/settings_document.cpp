#include "settings_document.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

#include "uuid_text.h"

namespace velto {

namespace {

template <class E, std::size_t N>
using NameTable = std::array<std::pair<E, const char*>, N>;

constexpr NameTable<HistoryRetention, 4> kRetention{{{HistoryRetention::days7, "days7"},
                                                     {HistoryRetention::days30, "days30"},
                                                     {HistoryRetention::days90, "days90"},
                                                     {HistoryRetention::unlimited, "forever"}}};
constexpr NameTable<InsertMode, 2> kInsert{{{InsertMode::autoPaste, "autoPaste"}, {InsertMode::copyOnly, "copyOnly"}}};
constexpr NameTable<TierChoice, 3> kTier{
    {{TierChoice::low, "low"}, {TierChoice::medium, "medium"}, {TierChoice::high, "high"}}};
constexpr NameTable<ToneChoice, 4> kTone{{{ToneChoice::formal, "formal"},
                                          {ToneChoice::casual, "casual"},
                                          {ToneChoice::technical, "technical"},
                                          {ToneChoice::neutral, "neutral"}}};

template <class E, std::size_t N>
QString nameIn(const NameTable<E, N>& table, E value) {
    for (const auto& [v, name] : table)
        if (v == value) return QString::fromLatin1(name);
    return {};
}

template <class E, std::size_t N>
std::optional<E> valueIn(const NameTable<E, N>& table, const QString& name) {
    for (const auto& [v, n] : table)
        if (name == QLatin1String(n)) return v;  // exact: letter case matters
    return std::nullopt;
}

}  // namespace

QString caseName(HistoryRetention v) { return nameIn(kRetention, v); }
QString caseName(InsertMode v) { return nameIn(kInsert, v); }
QString caseName(TierChoice v) { return nameIn(kTier, v); }
QString caseName(ToneChoice v) { return nameIn(kTone, v); }
QString caseName(engine::HotkeyKey v) {
    const auto name = engine::id(v);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

std::optional<HistoryRetention> historyRetentionFromName(const QString& n) { return valueIn(kRetention, n); }
std::optional<InsertMode> insertModeFromName(const QString& n) { return valueIn(kInsert, n); }
std::optional<TierChoice> tierChoiceFromName(const QString& n) { return valueIn(kTier, n); }
std::optional<ToneChoice> toneChoiceFromName(const QString& n) { return valueIn(kTone, n); }

std::vector<ToneOverrideItem> deriveToneOverrides(const std::vector<AppModeItem>& appModes) {
    std::vector<ToneOverrideItem> out;
    for (const auto& m : appModes)
        if (const auto tone = toneChoiceFromName(m.modeId)) out.push_back({QUuid::createUuid(), m.bundleId, *tone});
    return out;
}

namespace {

// Reads one object strictly: every failure makes the whole document fail.
class Reader {
public:
    explicit Reader(QJsonObject o) : o_(std::move(o)) {}
    bool ok() const { return ok_; }

    // Required: present and not null. Optional: absent or null is none.
    std::optional<QJsonValue> field(const char* key, bool required) {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) {
            if (required) ok_ = false;
            return std::nullopt;
        }
        return v;
    }
    std::optional<bool> boolean(const char* key, bool required = true) {
        const auto v = field(key, required);
        if (!v) return std::nullopt;
        if (!v->isBool()) return fail<bool>();
        return v->toBool();
    }
    std::optional<QString> text(const char* key, bool required = true) {
        const auto v = field(key, required);
        if (!v) return std::nullopt;
        if (!v->isString()) return fail<QString>();
        return v->toString();
    }
    std::optional<QUuid> uuid(const char* key) {
        const auto t = text(key);
        if (!t) return std::nullopt;
        const auto id = parseCanonicalUuid(*t);
        if (!id) return fail<QUuid>();
        return id;
    }
    template <class E>
    std::optional<E> enumeration(const char* key, std::optional<E> (*parse)(const QString&), bool required = true) {
        const auto t = text(key, required);
        if (!t) return std::nullopt;
        const auto v = parse(*t);
        if (!v) return fail<E>();
        return v;
    }
    template <class T>
    std::optional<std::vector<T>> list(const char* key, bool required, std::optional<T> (*item)(const QJsonValue&)) {
        const auto v = field(key, required);
        if (!v) return std::nullopt;
        if (!v->isArray()) return fail<std::vector<T>>();
        std::vector<T> out;
        for (const QJsonValue& e : v->toArray()) {
            auto decoded = item(e);
            if (!decoded) return fail<std::vector<T>>();
            out.push_back(std::move(*decoded));
        }
        return out;
    }

private:
    template <class T>
    std::optional<T> fail() {
        ok_ = false;
        return std::nullopt;
    }
    QJsonObject o_;
    bool ok_ = true;
};

template <class T, class F>
std::optional<T> item(const QJsonValue& v, F build) {
    if (!v.isObject()) return std::nullopt;
    Reader r(v.toObject());
    std::optional<T> out = build(r);
    if (!r.ok()) return std::nullopt;
    return out;
}

std::optional<DictionaryTerm> dictionaryTerm(const QJsonValue& v) {
    return item<DictionaryTerm>(v, [](Reader& r) -> std::optional<DictionaryTerm> {
        auto id = r.uuid("id");
        auto term = r.text("term");
        auto sounds = r.text("soundsLike");
        if (!r.ok()) return std::nullopt;
        return DictionaryTerm{*id, *term, *sounds};
    });
}

std::optional<SnippetItem> snippetItem(const QJsonValue& v) {
    return item<SnippetItem>(v, [](Reader& r) -> std::optional<SnippetItem> {
        auto id = r.uuid("id");
        auto trigger = r.text("trigger");
        auto expansion = r.text("expansion");
        if (!r.ok()) return std::nullopt;
        return SnippetItem{*id, *trigger, *expansion};
    });
}

std::optional<CustomModeItem> customModeItem(const QJsonValue& v) {
    return item<CustomModeItem>(v, [](Reader& r) -> std::optional<CustomModeItem> {
        auto id = r.text("id");
        auto name = r.text("name");
        auto instructions = r.text("instructions");
        if (!r.ok()) return std::nullopt;
        return CustomModeItem{*id, *name, *instructions};
    });
}

std::optional<AppModeItem> appModeItem(const QJsonValue& v) {
    return item<AppModeItem>(v, [](Reader& r) -> std::optional<AppModeItem> {
        auto id = r.uuid("id");
        auto bundle = r.text("bundleId");
        auto mode = r.text("modeId");
        if (!r.ok()) return std::nullopt;
        return AppModeItem{*id, *bundle, *mode};
    });
}

std::optional<ToneOverrideItem> toneOverrideItem(const QJsonValue& v) {
    return item<ToneOverrideItem>(v, [](Reader& r) -> std::optional<ToneOverrideItem> {
        auto id = r.uuid("id");
        auto bundle = r.text("bundleId");
        auto tone = r.enumeration<ToneChoice>("tone", &toneChoiceFromName);
        if (!r.ok()) return std::nullopt;
        return ToneOverrideItem{*id, *bundle, *tone};
    });
}

std::optional<engine::HotkeyKey> hotkeyFromText(const QString& name) {
    return engine::decodeHotkeyKey(name.toStdString());
}

}  // namespace

std::optional<DecodedSettings> decodeSettings(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    Reader r(doc.object());

    // Every key in document order, so that each present value is type-checked.
    const auto rawMode = r.boolean("rawMode");
    const auto language = r.text("language");
    const auto idleUnload = r.boolean("idleUnloadLlm");
    const auto dictionary = r.list<DictionaryTerm>("dictionary", true, &dictionaryTerm);
    const auto toneOverrides = r.list<ToneOverrideItem>("toneOverrides", false, &toneOverrideItem);
    const auto hotkeyKey = r.enumeration<engine::HotkeyKey>("hotkeyKey", &hotkeyFromText);
    const auto hotkeyToggle = r.boolean("hotkeyToggle");
    const auto stt = r.text("sttModelId");
    const auto llm = r.text("llmModelId");
    const auto soundCues = r.boolean("soundCues", false);
    const auto insertMode = r.enumeration<InsertMode>("insertMode", &insertModeFromName, false);
    const auto onboarding = r.boolean("onboardingComplete");
    const auto tier = r.enumeration<TierChoice>("selectedTier", &tierChoiceFromName, false);
    const auto backtrack = r.boolean("backtrackCorrection", false);
    const auto voiceCommands = r.boolean("voiceCommands", false);
    const auto snippets = r.list<SnippetItem>("snippets", false, &snippetItem);
    const auto historyEnabled = r.boolean("historyEnabled", false);
    const auto retention = r.enumeration<HistoryRetention>("historyRetention", &historyRetentionFromName, false);
    const auto customModes = r.list<CustomModeItem>("customModes", false, &customModeItem);
    const auto appModes = r.list<AppModeItem>("appModes", false, &appModeItem);
    const auto quickMode = r.text("quickModeId", false);
    if (!r.ok()) return std::nullopt;

    DecodedSettings out;
    SettingsValues& v = out.values;
    v.rawMode = *rawMode;
    v.language = *language;
    v.idleUnloadLlm = *idleUnload;
    v.dictionary = *dictionary;
    v.hotkeyKey = *hotkeyKey;
    v.hotkeyToggle = *hotkeyToggle;
    v.sttModelId = *stt;
    v.llmModelId = *llm;
    v.soundCues = soundCues.value_or(true);
    v.insertMode = insertMode.value_or(InsertMode::autoPaste);
    v.onboardingComplete = *onboarding;
    out.selectedTier = tier;
    if (tier) v.selectedTier = *tier;
    v.backtrackCorrection = backtrack.value_or(true);
    v.voiceCommands = voiceCommands.value_or(true);
    v.snippets = snippets.value_or(std::vector<SnippetItem>{});
    v.historyEnabled = historyEnabled.value_or(false);
    v.historyRetention = retention.value_or(HistoryRetention::days30);
    v.customModes = customModes.value_or(std::vector<CustomModeItem>{});
    if (appModes) {
        v.appModes = *appModes;
    } else if (toneOverrides) {
        for (const auto& t : *toneOverrides) v.appModes.push_back({QUuid::createUuid(), t.bundleId, caseName(t.tone)});
    }
    v.quickModeId = quickMode;
    return out;
}

QByteArray encodeSettings(const SettingsValues& v) {
    const auto array = [](const auto& items, auto toObject) {
        QJsonArray a;
        for (const auto& i : items) a.append(toObject(i));
        return a;
    };
    const auto id = [](const QUuid& u) { return canonicalUuidText(u); };
    QJsonObject o;
    o.insert(QLatin1String("rawMode"), v.rawMode);
    o.insert(QLatin1String("language"), v.language);
    o.insert(QLatin1String("idleUnloadLlm"), v.idleUnloadLlm);
    o.insert(QLatin1String("dictionary"), array(v.dictionary, [&](const DictionaryTerm& t) {
                 return QJsonObject{{QLatin1String("id"), id(t.id)},
                                    {QLatin1String("term"), t.term},
                                    {QLatin1String("soundsLike"), t.soundsLike}};
             }));
    o.insert(QLatin1String("toneOverrides"), array(deriveToneOverrides(v.appModes), [&](const ToneOverrideItem& t) {
                 return QJsonObject{{QLatin1String("id"), id(t.id)},
                                    {QLatin1String("bundleId"), t.bundleId},
                                    {QLatin1String("tone"), caseName(t.tone)}};
             }));
    o.insert(QLatin1String("hotkeyKey"), caseName(v.hotkeyKey));
    o.insert(QLatin1String("hotkeyToggle"), v.hotkeyToggle);
    o.insert(QLatin1String("sttModelId"), v.sttModelId);
    o.insert(QLatin1String("llmModelId"), v.llmModelId);
    o.insert(QLatin1String("soundCues"), v.soundCues);
    o.insert(QLatin1String("insertMode"), caseName(v.insertMode));
    o.insert(QLatin1String("onboardingComplete"), v.onboardingComplete);
    o.insert(QLatin1String("selectedTier"), caseName(v.selectedTier));
    o.insert(QLatin1String("backtrackCorrection"), v.backtrackCorrection);
    o.insert(QLatin1String("voiceCommands"), v.voiceCommands);
    o.insert(QLatin1String("snippets"), array(v.snippets, [&](const SnippetItem& s) {
                 return QJsonObject{{QLatin1String("id"), id(s.id)},
                                    {QLatin1String("trigger"), s.trigger},
                                    {QLatin1String("expansion"), s.expansion}};
             }));
    o.insert(QLatin1String("historyEnabled"), v.historyEnabled);
    o.insert(QLatin1String("historyRetention"), caseName(v.historyRetention));
    o.insert(QLatin1String("customModes"), array(v.customModes, [](const CustomModeItem& m) {
                 return QJsonObject{{QLatin1String("id"), m.id},
                                    {QLatin1String("name"), m.name},
                                    {QLatin1String("instructions"), m.instructions}};
             }));
    o.insert(QLatin1String("appModes"), array(v.appModes, [&](const AppModeItem& m) {
                 return QJsonObject{{QLatin1String("id"), id(m.id)},
                                    {QLatin1String("bundleId"), m.bundleId},
                                    {QLatin1String("modeId"), m.modeId}};
             }));
    if (v.quickModeId) o.insert(QLatin1String("quickModeId"), *v.quickModeId);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace velto
