#include "settings_document.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <cstring>
#include <type_traits>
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

// The reader of each stored enumeration and item record, found by the field's type.
auto readerFor(engine::HotkeyKey*) { return &hotkeyFromText; }
auto readerFor(InsertMode*) { return &insertModeFromName; }
auto readerFor(TierChoice*) { return &tierChoiceFromName; }
auto readerFor(HistoryRetention*) { return &historyRetentionFromName; }
auto readerFor(DictionaryTerm*) { return &dictionaryTerm; }
auto readerFor(SnippetItem*) { return &snippetItem; }
auto readerFor(CustomModeItem*) { return &customModeItem; }
auto readerFor(AppModeItem*) { return &appModeItem; }

// The key column of VELTO_SETTINGS.
enum class Key { required, optional };

template <class T>
concept Enumeration = std::is_enum_v<T>;

// Reads one setting into its field. An absent optional key leaves the field's
// default; every failure is kept in the reader.
void readField(Reader& r, const char* key, Key k, bool& field) {
    if (const auto v = r.boolean(key, k == Key::required)) field = *v;
}
void readField(Reader& r, const char* key, Key k, QString& field) {
    if (const auto v = r.text(key, k == Key::required)) field = *v;
}
void readField(Reader& r, const char* key, Key k, std::optional<QString>& field) {
    field = r.text(key, k == Key::required);
}
template <Enumeration E>
void readField(Reader& r, const char* key, Key k, E& field) {
    if (const auto v = r.enumeration<E>(key, readerFor(&field), k == Key::required)) field = *v;
}
template <class T>
void readField(Reader& r, const char* key, Key k, std::vector<T>& field) {
    if (auto v = r.list<T>(key, k == Key::required, readerFor(static_cast<T*>(nullptr)))) field = std::move(*v);
}

// The stored form of each setting and item record.
QJsonValue toJson(bool value) { return value; }
template <Enumeration E>
QJsonValue toJson(E value) {
    return caseName(value);
}
QJsonValue toJson(const ToneOverrideItem& t) {
    return QJsonObject{{QLatin1String("id"), canonicalUuidText(t.id)},
                       {QLatin1String("bundleId"), t.bundleId},
                       {QLatin1String("tone"), caseName(t.tone)}};
}
template <class T>
QJsonValue toJson(const std::vector<T>& items) {
    QJsonArray a;
    for (const T& i : items) a.append(toJson(i));
    return a;
}

}  // namespace

std::optional<DecodedSettings> decodeSettings(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    Reader r(doc.object());

    // Every key is read, so that each present value is type-checked.
    DecodedSettings out;
    SettingsValues& v = out.values;
#define VELTO_READ_SETTING(name, Name, key, type, fresh) readField(r, #name, Key::key, v.name);
    VELTO_SETTINGS(VELTO_READ_SETTING)
#undef VELTO_READ_SETTING
    const auto toneOverrides = r.list<ToneOverrideItem>("toneOverrides", false, &toneOverrideItem);
    if (!r.ok()) return std::nullopt;

    if (r.field("selectedTier", false)) out.selectedTier = v.selectedTier;  // absent: the store derives it
    // The legacy tone list stands in for appModes only where the document has none.
    if (!r.field("appModes", false) && toneOverrides) {
        for (const auto& t : *toneOverrides) v.appModes.push_back({QUuid::createUuid(), t.bundleId, caseName(t.tone)});
    }
    return out;
}

QByteArray encodeSettings(const SettingsValues& v) { return SettingsEncoder().encode(v); }

namespace {

// A value as the platform's encoder writes it inside a compact document.
QByteArray encoded(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

bool hasLoneSurrogate(QStringView s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (!c.isSurrogate()) continue;
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        else return true;
    }
    return false;
}

// `s` as the platform's encoder writes it, quoted, appended to `out` in one
// pass: its own writer copies a string into a CBOR value and back and grows
// its buffer as it goes, milliseconds a megabyte, at every save. A string
// with a lone surrogate, which it writes its own way, is left to it.
void appendString(QByteArray& out, QStringView s) {
    if (hasLoneSurrogate(s)) {
        out += encoded(s.toString());
        return;
    }
    const QByteArray utf8 = s.toUtf8();
    qsizetype escapes = 0;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == '"' || u == '\\') ++escapes;
    }
    out.reserve(out.size() + utf8.size() + 6 * escapes + 2);
    out += '"';
    if (escapes == 0) {
        out += utf8;
    } else {
        constexpr char digits[] = "0123456789abcdef";
        for (const char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u != '"' && u != '\\') {
                out += c;
                continue;
            }
            out += '\\';
            switch (u) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '\b': out += 'b'; break;
            case '\f': out += 'f'; break;
            case '\n': out += 'n'; break;
            case '\r': out += 'r'; break;
            case '\t': out += 't'; break;
            default:
                out += "u00";
                out += digits[u >> 4];
                out += digits[u & 0xF];
            }
        }
    }
    out += '"';
}

// An object of string fields, given in the order the platform's encoder
// writes keys (sorted).
QByteArray object(std::initializer_list<std::pair<const char*, QStringView>> fields) {
    QByteArray out;
    qsizetype size = 2;
    for (const auto& [key, value] : fields) size += qsizetype(std::strlen(key)) + value.size() + 4;
    out.reserve(size);
    out += '{';
    for (const auto& [key, value] : fields) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        appendString(out, value);
    }
    out += '}';
    return out;
}

QByteArray encodedItem(const DictionaryTerm& t) {
    const QString id = canonicalUuidText(t.id);
    return object({{"id", id}, {"soundsLike", t.soundsLike}, {"term", t.term}});
}
QByteArray encodedItem(const SnippetItem& s) {
    const QString id = canonicalUuidText(s.id);
    return object({{"expansion", s.expansion}, {"id", id}, {"trigger", s.trigger}});
}
QByteArray encodedItem(const CustomModeItem& m) {
    return object({{"id", m.id}, {"instructions", m.instructions}, {"name", m.name}});
}
QByteArray encodedItem(const AppModeItem& m) {
    const QString id = canonicalUuidText(m.id);
    return object({{"bundleId", m.bundleId}, {"id", id}, {"modeId", m.modeId}});
}

}  // namespace

template <class T>
QByteArray SettingsEncoder::list(const std::vector<T>& items, Encoded<T>& memory) {
    memory.resize(std::min(memory.size(), items.size()));
    qsizetype size = 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i == memory.size()) memory.emplace_back(items[i], encodedItem(items[i]));
        else if (!(memory[i].first == items[i])) memory[i] = {items[i], encodedItem(items[i])};
        size += memory[i].second.size() + 1;
    }
    QByteArray out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += memory[i].second;
    }
    out += ']';
    return out;
}

template <class T>
auto& SettingsEncoder::memory() {
    if constexpr (std::is_same_v<T, DictionaryTerm>) return dictionary_;
    else if constexpr (std::is_same_v<T, SnippetItem>) return snippets_;
    else if constexpr (std::is_same_v<T, CustomModeItem>) return customModes_;
    else return appModes_;
}

template <class T>
void SettingsEncoder::entry(Entries& entries, const char* key, const T& value) {
    if constexpr (std::is_same_v<T, QString>) {
        QByteArray text;
        appendString(text, value);
        entries.emplace_back(key, std::move(text));
    } else {
        entries.emplace_back(key, encoded(toJson(value)));
    }
}
template <class T>
void SettingsEncoder::entry(Entries& entries, const char* key, const std::vector<T>& items) {
    entries.emplace_back(key, list(items, memory<T>()));
}
void SettingsEncoder::entry(Entries& entries, const char* key, const std::optional<QString>& value) {
    if (value) entry(entries, key, *value);  // a quick mode is left out while none is set
}

// The document's keys in the encoder's order (sorted), each with its value.
QByteArray SettingsEncoder::encode(const SettingsValues& v) {
    Entries entries;
#define VELTO_ENCODE_SETTING(name, Name, key, type, fresh) entry(entries, #name, v.name);
    VELTO_SETTINGS(VELTO_ENCODE_SETTING)
#undef VELTO_ENCODE_SETTING
    entries.emplace_back("toneOverrides", encoded(toJson(deriveToneOverrides(v.appModes))));  // fresh ids each time
    std::sort(entries.begin(), entries.end());
    // Sized once: a megabyte value is copied once, not at every growth.
    qsizetype size = 2;
    for (const auto& [key, value] : entries) size += key.size() + value.size() + 4;
    QByteArray out;
    out.reserve(size);
    out += '{';
    for (const auto& [key, value] : entries) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += key;
        out += "\":";
        out += value;
    }
    out += '}';
    return out;
}

}  // namespace velto
