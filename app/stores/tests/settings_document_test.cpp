#include "settings_document.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;

namespace {

const char* kValid = R"({"rawMode":false,"language":"en","idleUnloadLlm":false,
 "dictionary":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","term":"Kubernetes","soundsLike":"cooper netties, kuber nets"}],
 "toneOverrides":[],"hotkeyKey":"rightCommand","hotkeyToggle":false,
 "sttModelId":"mlx-community/parakeet-tdt-0.6b-v3","llmModelId":"mlx-community/Qwen3-4B-4bit","soundCues":true,
 "insertMode":"autoPaste","onboardingComplete":false,"selectedTier":"medium","backtrackCorrection":true,
 "voiceCommands":true,"snippets":[],"historyEnabled":false,"historyRetention":"days30","customModes":[],"appModes":[]})";

QJsonObject valid() { return QJsonDocument::fromJson(kValid).object(); }
QByteArray bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
QJsonObject item(std::initializer_list<std::pair<const char*, QJsonValue>> kv) {
    QJsonObject o;
    for (const auto& [k, v] : kv) o.insert(QLatin1String(k), v);
    return o;
}
const QString kId = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

}  // namespace

TEST(SettingsDocument, ValidExampleDecodes) {
    const auto d = decodeSettings(kValid);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->values.dictionary.at(0).soundsLike, "cooper netties, kuber nets");
    EXPECT_EQ(d->selectedTier, TierChoice::medium);
    EXPECT_FALSE(d->values.quickModeId);
}

TEST(SettingsDocument, RequiredKeysRejectWhenMissingOrNull) {
    for (const char* key : {"rawMode", "language", "idleUnloadLlm", "dictionary", "hotkeyKey", "hotkeyToggle",
                            "sttModelId", "llmModelId", "onboardingComplete"}) {
        QJsonObject o = valid();
        o.remove(QLatin1String(key));
        EXPECT_FALSE(decodeSettings(bytes(o))) << "missing " << key;
        o.insert(QLatin1String(key), QJsonValue::Null);
        EXPECT_FALSE(decodeSettings(bytes(o))) << "null " << key;
    }
}

TEST(SettingsDocument, OptionalKeysAbsentOrNullTakeTheirDefaults) {
    const char* optional[] = {"toneOverrides",       "soundCues",     "insertMode", "selectedTier",
                              "backtrackCorrection", "voiceCommands", "snippets",   "historyEnabled",
                              "historyRetention",    "customModes",   "appModes",   "quickModeId"};
    for (bool asNull : {false, true}) {
        QJsonObject o = valid();
        o.insert(QLatin1String("soundCues"), false);
        o.insert(QLatin1String("insertMode"), QStringLiteral("copyOnly"));
        o.insert(QLatin1String("backtrackCorrection"), false);
        o.insert(QLatin1String("voiceCommands"), false);
        o.insert(QLatin1String("historyEnabled"), true);
        for (const char* key : optional) {
            if (asNull) {
                o.insert(QLatin1String(key), QJsonValue::Null);
            } else {
                o.remove(QLatin1String(key));
            }
        }
        const auto d = decodeSettings(bytes(o));
        ASSERT_TRUE(d) << (asNull ? "null" : "absent");
        const SettingsValues& v = d->values;
        EXPECT_TRUE(v.soundCues);
        EXPECT_EQ(v.insertMode, InsertMode::autoPaste);
        EXPECT_FALSE(d->selectedTier);
        EXPECT_TRUE(v.backtrackCorrection);
        EXPECT_TRUE(v.voiceCommands);
        EXPECT_TRUE(v.snippets.empty());
        EXPECT_FALSE(v.historyEnabled);
        EXPECT_EQ(v.historyRetention, HistoryRetention::days30);
        EXPECT_TRUE(v.customModes.empty());
        EXPECT_TRUE(v.appModes.empty());
        EXPECT_FALSE(v.quickModeId);
    }
}

TEST(SettingsDocument, StrictnessTable) {
    struct Row {
        const char* name;
        std::function<void(QJsonObject&)> mutate;
        bool accepted;
    };
    const auto dictWith = [](QJsonValue id) {
        return [id](QJsonObject& o) {
            o.insert(QLatin1String("dictionary"),
                     QJsonArray{item({{"id", id}, {"term", QStringLiteral("a")}, {"soundsLike", QString()}})});
        };
    };
    const Row rows[] = {
        {"number for bool", [](QJsonObject& o) { o.insert(QLatin1String("rawMode"), 1); }, false},
        {"string for bool", [](QJsonObject& o) { o.insert(QLatin1String("soundCues"), QStringLiteral("true")); },
         false},
        {"number for text", [](QJsonObject& o) { o.insert(QLatin1String("language"), 5); }, false},
        {"string for array", [](QJsonObject& o) { o.insert(QLatin1String("snippets"), QStringLiteral("[]")); }, false},
        {"hotkey in other case",
         [](QJsonObject& o) { o.insert(QLatin1String("hotkeyKey"), QStringLiteral("RightCommand")); }, false},
        {"unknown insert mode", [](QJsonObject& o) { o.insert(QLatin1String("insertMode"), QStringLiteral("paste")); },
         false},
        {"unknown retention",
         [](QJsonObject& o) { o.insert(QLatin1String("historyRetention"), QStringLiteral("days365")); }, false},
        {"unknown tier", [](QJsonObject& o) { o.insert(QLatin1String("selectedTier"), QStringLiteral("Medium")); },
         false},
        {"lower-case uuid", dictWith(kId.toLower()), true},
        {"braced uuid", dictWith(u'{' + kId + u'}'), false},
        {"35-character uuid", dictWith(kId.left(35)), false},
        {"uuid with a trailing line feed", dictWith(kId + u'\n'), false},
        {"non-hex uuid", dictWith(QStringLiteral("3G2504E0-4F89-41D3-9A0C-0305E82C3301")), false},
        {"item without id",
         [](QJsonObject& o) {
             o.insert(QLatin1String("dictionary"),
                      QJsonArray{item({{"term", QStringLiteral("a")}, {"soundsLike", QString()}})});
         },
         false},
        {"null inside an item",
         [](QJsonObject& o) {
             o.insert(QLatin1String("snippets"),
                      QJsonArray{item({{"id", kId}, {"trigger", QJsonValue::Null}, {"expansion", QString()}})});
         },
         false},
        {"null item", [](QJsonObject& o) { o.insert(QLatin1String("customModes"), QJsonArray{QJsonValue::Null}); },
         false},
        {"unknown keys at both levels",
         [](QJsonObject& o) {
             o.insert(QLatin1String("futureKey"), 42);
             o.insert(QLatin1String("snippets"), QJsonArray{item({{"id", kId},
                                                                  {"trigger", QStringLiteral("sig")},
                                                                  {"expansion", QStringLiteral("Best")},
                                                                  {"extra", true}})});
         },
         true},
        {"custom mode id is any text",
         [](QJsonObject& o) {
             o.insert(
                 QLatin1String("customModes"),
                 QJsonArray{item({{"id", QStringLiteral("mine")}, {"name", QString()}, {"instructions", QString()}})});
         },
         true},
        {"malformed tone override with appModes present",
         [](QJsonObject& o) {
             o.insert(
                 QLatin1String("toneOverrides"),
                 QJsonArray{item({{"id", kId}, {"bundleId", QStringLiteral("a")}, {"tone", QStringLiteral("loud")}})});
         },
         false},
        {"quick mode empty text counts as set",
         [](QJsonObject& o) { o.insert(QLatin1String("quickModeId"), QString()); }, true},
    };
    for (const auto& row : rows) {
        QJsonObject o = valid();
        row.mutate(o);
        EXPECT_EQ(decodeSettings(bytes(o)).has_value(), row.accepted) << row.name;
    }
    EXPECT_FALSE(decodeSettings("not json"));
    EXPECT_FALSE(decodeSettings("[]"));
}

TEST(SettingsDocument, LegacyToneOverridesMigrateOnlyWithoutAppModes) {
    QJsonObject o = valid();
    o.remove(QLatin1String("appModes"));
    o.insert(
        QLatin1String("toneOverrides"),
        QJsonArray{
            item({{"id", kId}, {"bundleId", QStringLiteral("com.apple.mail")}, {"tone", QStringLiteral("formal")}}),
            item({{"id", kId},
                  {"bundleId", QStringLiteral("org.gnome.Terminal")},
                  {"tone", QStringLiteral("technical")}})});
    const auto migrated = decodeSettings(bytes(o));
    ASSERT_TRUE(migrated);
    const auto& modes = migrated->values.appModes;
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].bundleId, "com.apple.mail");
    EXPECT_EQ(modes[0].modeId, "formal");
    EXPECT_EQ(modes[1].modeId, "technical");
    EXPECT_NE(modes[0].id, QUuid::fromString(kId));  // fresh ids
    EXPECT_NE(modes[0].id, modes[1].id);

    o.insert(QLatin1String("appModes"), QJsonArray{});
    const auto kept = decodeSettings(bytes(o));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->values.appModes.empty());
}

TEST(SettingsDocument, RoundTripAndDerivedToneOverrides) {
    SettingsValues v;
    v.rawMode = true;
    v.language = QStringLiteral("de-DE");
    v.idleUnloadLlm = true;
    v.dictionary = {{QUuid::createUuid(), QStringLiteral("Kubernetes"), QStringLiteral("kuber nets")}};
    v.hotkeyKey = engine::HotkeyKey::controlOptionD;
    v.hotkeyToggle = true;
    v.sttModelId = QStringLiteral("s/t");
    v.llmModelId = QStringLiteral("l/m");
    v.soundCues = false;
    v.insertMode = InsertMode::copyOnly;
    v.onboardingComplete = true;
    v.selectedTier = TierChoice::high;
    v.backtrackCorrection = false;
    v.voiceCommands = false;
    v.snippets = {{QUuid::createUuid(), QStringLiteral("my sig"), QStringLiteral("Best,\nAnna")}};
    v.historyEnabled = true;
    v.historyRetention = HistoryRetention::unlimited;
    v.customModes = {{QStringLiteral("A1"), QStringLiteral("Bullets"), QStringLiteral("Use \"bullets\"")}};
    v.appModes = {{QUuid::createUuid(), QStringLiteral("mail"), QStringLiteral("formal")},
                  {QUuid::createUuid(), QStringLiteral("chat"), QStringLiteral("A1")},
                  {QUuid::createUuid(), QStringLiteral("x"), QStringLiteral("Formal")}};
    for (const std::optional<QString>& quick :
         {std::optional<QString>{}, std::optional<QString>{QStringLiteral("A1")}}) {
        v.quickModeId = quick;
        const QByteArray json = encodeSettings(v);
        const auto back = decodeSettings(json);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->values, v);
        EXPECT_EQ(json.contains("\"quickModeId\""), quick.has_value());
        const QJsonObject o = QJsonDocument::fromJson(json).object();
        EXPECT_EQ(o.size(), quick ? 21 : 20);
    }
    // Only exact tone names are derived, with new ids on every write.
    const auto first =
        QJsonDocument::fromJson(encodeSettings(v)).object().value(QLatin1String("toneOverrides")).toArray();
    const auto second =
        QJsonDocument::fromJson(encodeSettings(v)).object().value(QLatin1String("toneOverrides")).toArray();
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].toObject().value(QLatin1String("bundleId")).toString(), "mail");
    EXPECT_NE(first[0].toObject().value(QLatin1String("id")), second[0].toObject().value(QLatin1String("id")));
    EXPECT_EQ(first[0].toObject().value(QLatin1String("id")).toString(),
              first[0].toObject().value(QLatin1String("id")).toString().toUpper());
}

// The written bytes are pinned: the valid example and a document with every
// setting changed come out exactly as they always have.
TEST(SettingsDocument, WrittenBytesArePinned) {
    const auto example = decodeSettings(kValid);
    ASSERT_TRUE(example);
    EXPECT_EQ(encodeSettings(example->values).toStdString(),
              R"({"appModes":[],"backtrackCorrection":true,"customModes":[],)"
              R"("dictionary":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","soundsLike":"cooper netties, kuber nets",)"
              R"("term":"Kubernetes"}],"historyEnabled":false,"historyRetention":"days30","hotkeyKey":"rightCommand",)"
              R"("hotkeyToggle":false,"idleUnloadLlm":false,"insertMode":"autoPaste","language":"en",)"
              R"("llmModelId":"mlx-community/Qwen3-4B-4bit","onboardingComplete":false,"rawMode":false,)"
              R"("selectedTier":"medium","snippets":[],"soundCues":true,)"
              R"("sttModelId":"mlx-community/parakeet-tdt-0.6b-v3","toneOverrides":[],"voiceCommands":true})");

    SettingsValues v;
    v.rawMode = true;
    v.language = QStringLiteral("de/DE");
    v.idleUnloadLlm = true;
    v.dictionary = {{QUuid::fromString(kId), QStringLiteral("K\u00fcbe"), QStringLiteral("a, b")}};
    v.hotkeyKey = engine::HotkeyKey::controlOptionD;
    v.hotkeyToggle = true;
    v.sttModelId = QStringLiteral("s/t");
    v.llmModelId = QStringLiteral("l/m");
    v.soundCues = false;
    v.insertMode = InsertMode::copyOnly;
    v.onboardingComplete = true;
    v.selectedTier = TierChoice::low;
    v.backtrackCorrection = false;
    v.voiceCommands = false;
    v.snippets = {{QUuid::fromString(kId), QStringLiteral("sig"), QStringLiteral("Best,\n\"A\"")}};
    v.historyEnabled = true;
    v.historyRetention = HistoryRetention::days90;
    v.customModes = {{QStringLiteral("M"), QStringLiteral("Mine"), QStringLiteral("Be brief.")}};
    v.appModes = {{QUuid::fromString(kId), QStringLiteral("mail"), QStringLiteral("casual")},
                  {QUuid::fromString(kId), QStringLiteral("chat"), QStringLiteral("M")}};
    v.quickModeId = QStringLiteral("M");
    QByteArray json = encodeSettings(v);
    // The derived tone override takes a fresh id on every write.
    const QJsonArray tones = QJsonDocument::fromJson(json).object().value(QLatin1String("toneOverrides")).toArray();
    ASSERT_EQ(tones.size(), 1);
    json.replace(tones[0].toObject().value(QLatin1String("id")).toString().toLatin1(), "TONE-ID");
    EXPECT_EQ(
        json.toStdString(),
        R"({"appModes":[{"bundleId":"mail","id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","modeId":"casual"},)"
        R"({"bundleId":"chat","id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","modeId":"M"}],)"
        R"("backtrackCorrection":false,"customModes":[{"id":"M","instructions":"Be brief.","name":"Mine"}],)"
        R"("dictionary":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","soundsLike":"a, b","term":"Kübe"}],)"
        R"("historyEnabled":true,"historyRetention":"days90","hotkeyKey":"controlOptionD","hotkeyToggle":true,)"
        R"("idleUnloadLlm":true,"insertMode":"copyOnly","language":"de/DE","llmModelId":"l/m",)"
        R"("onboardingComplete":true,"quickModeId":"M","rawMode":true,"selectedTier":"low",)"
        R"("snippets":[{"expansion":"Best,\n\"A\"","id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","trigger":"sig"}],)"
        R"("soundCues":false,"sttModelId":"s/t",)"
        R"("toneOverrides":[{"bundleId":"mail","id":"TONE-ID","tone":"casual"}],"voiceCommands":false})");
}

// An encoder that remembers items writes, after any edit, the bytes a fresh
// one writes: a changed, moved, removed or added item is never stale.
TEST(SettingsDocument, ARememberingEncoderWritesWhatAFreshOneWrites) {
    SettingsEncoder encoder;
    SettingsValues v;
    for (int i = 0; i < 5; ++i)
        v.dictionary.push_back({QUuid::createUuid(), QStringLiteral("T%1").arg(i), QStringLiteral("t %1").arg(i)});
    v.customModes = {{QStringLiteral("M"), QStringLiteral("Mine"), QStringLiteral("Be brief.")}};
    v.appModes = {{QUuid::createUuid(), QStringLiteral("org.example.A"), QStringLiteral("M")}};
    const std::function<void()> edits[] = {
        [] {},
        [&] { v.dictionary[2].term += QStringLiteral("x"); },
        [&] { v.dictionary[4].soundsLike = QStringLiteral("\"quoted\" \\ / \u00e9 \U0001F600"); },
        [&] { v.dictionary.erase(v.dictionary.begin() + 1); },
        [&] {
            v.dictionary.insert(v.dictionary.begin(), {QUuid::createUuid(), QStringLiteral("first"), {}});
        },
        [&] {
            v.dictionary.push_back({QUuid::createUuid(), {}, {}});
        },
        [&] {
            v.snippets.push_back({QUuid::createUuid(), QStringLiteral("sig"), QStringLiteral("a\nb")});
        },
        [&] { v.customModes[0].instructions = QStringLiteral("Longer."); },
        [&] { v.quickModeId = QStringLiteral("M"); },
        [&] { v.quickModeId.reset(); },
        [&] { v.dictionary.clear(); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        SCOPED_TRACE(i);
        edits[i]();
        EXPECT_EQ(encoder.encode(v), encodeSettings(v));
    }
    const auto decoded = decodeSettings(encoder.encode(v));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->values, v);
}

// Strings are written byte for byte as the platform's JSON writer writes
// them, whatever they hold and however long: at the top level and in every
// field of every kind of list item, with the items' keys in its order.
TEST(SettingsDocument, StringsAreWrittenAsThePlatformsWriterWritesThem) {
    QString everyAscii;
    for (char16_t c = 0; c < 0x80; ++c) everyAscii += QChar(c);
    QString longMixed;
    while (longMixed.size() < 200'000) longMixed += QStringLiteral("Street \"one\"\\\t\u00e9\U0001F600\n");
    const QString strings[] = {
        QString(),
        everyAscii,
        QStringLiteral("\u00e9\u4e2d\u2028\u2029\ufeff\ufffe\uffff"),
        QStringLiteral("pair \U0001F600 and \U00010000"),
        QString(QChar(0xD800)) + QStringLiteral(" lone high"),
        QStringLiteral("lone low ") + QChar(0xDC00),
        QString(1 << 20, QLatin1Char('k')),
        longMixed,
    };
    const auto platform = [](const QJsonValue& v) {
        const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    const QUuid id = QUuid::createUuid();
    const QString idText = id.toString(QUuid::WithoutBraces).toUpper();
    for (std::size_t i = 0; i < std::size(strings); ++i) {
        SCOPED_TRACE(i);
        const QString& s = strings[i];
        SettingsValues v;
        v.language = s;
        v.dictionary = {{id, s, s + u'2'}};
        v.snippets = {{id, s + u'3', s}};
        v.customModes = {{s, s + u'4', s + u'5'}};
        v.appModes = {{id, s, s + u'6'}};
        const QByteArray json = encodeSettings(v);
        const auto expect = [&](const QJsonObject& o) {
            EXPECT_TRUE(json.contains(platform(o))) << "an item as written";
        };
        EXPECT_TRUE(json.contains("\"language\":" + platform(s) + ",")) << "the top-level string";
        expect(QJsonObject{
            {QStringLiteral("id"), idText}, {QStringLiteral("term"), s}, {QStringLiteral("soundsLike"), s + u'2'}});
        expect(QJsonObject{
            {QStringLiteral("id"), idText}, {QStringLiteral("trigger"), s + u'3'}, {QStringLiteral("expansion"), s}});
        expect(QJsonObject{
            {QStringLiteral("id"), s}, {QStringLiteral("name"), s + u'4'}, {QStringLiteral("instructions"), s + u'5'}});
        expect(QJsonObject{
            {QStringLiteral("id"), idText}, {QStringLiteral("bundleId"), s}, {QStringLiteral("modeId"), s + u'6'}});
        SettingsEncoder remembering;
        EXPECT_EQ(remembering.encode(v), json);
    }
}
