#include "settings_store.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QFile>
#include <QJsonArray>
#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <functional>
#include <map>

#include "store_test_support.h"

using namespace velto;

namespace {

// Records every write; can hold a value of another type under a key.
struct FakeDomain final : DefaultsDomain {
    std::map<QString, QByteArray> docs;
    std::map<QString, QByteArray> rejected;
    std::vector<QString> writes;
    bool otherType = false;
    std::optional<QByteArray> readDocument(const QString& key) const override {
        if (otherType) return std::nullopt;
        const auto it = docs.find(key);
        if (it == docs.end()) return std::nullopt;
        return it->second;
    }
    bool contains(const QString& key) const override { return otherType || docs.count(key); }
    void writeDocument(const QString& key, const QByteArray& json) override {
        writes.push_back(key);
        docs[key] = json;
        otherType = false;
    }
    bool quarantineFails = false;  // as the real domain says a write that did not reach the disk
    void quarantine(const QString& key) override {
        writes.push_back(key + QStringLiteral(".rejected"));
        if (quarantineFails) {
            setWriteError(QStringLiteral("The settings could not be saved: No space left on device"));
            return;
        }
        rejected[key] = docs.count(key) ? docs[key] : QByteArray("<other type>");
    }
    QJsonObject document() const {
        return QJsonDocument::fromJson(docs.at(QString::fromLatin1(kSettingsKey))).object();
    }
};

struct StoreFixture : ::testing::Test {
    FakeDomain domain;
    void store(const QByteArray& doc) { domain.docs[QString::fromLatin1(kSettingsKey)] = doc; }
};

QByteArray documentWith(std::initializer_list<std::pair<const char*, QJsonValue>> changes,
                        std::initializer_list<const char*> removed = {}) {
    SettingsValues v;
    v.sttModelId = QStringLiteral("mlx-community/parakeet-tdt-0.6b-v3");
    v.llmModelId = QStringLiteral("mlx-community/Qwen3-4B-4bit");
    QJsonObject o = QJsonDocument::fromJson(encodeSettings(v)).object();
    for (const auto& [k, val] : changes) o.insert(QLatin1String(k), val);
    for (const char* k : removed) o.remove(QLatin1String(k));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Runs a callback when a signal it is connected to by name fires.
class Probe final : public QObject {
    Q_OBJECT
public:
    std::function<void()> onSeen;
public slots:
    void seen() { onSeen(); }
};

// One property seen from outside: its getter, its setter with a value other
// than the fresh default, its change stream by signature and its document key.
struct PropertyCase {
    const char* signal;
    std::function<void(SettingsStore&)> assign;
    std::function<bool(const SettingsStore&)> holdsNewValue;
    QVariant streamed;
    const char* key;
    QJsonValue stored;
};

template <class R, class P, class V>
PropertyCase property(const char* signal, R (SettingsStore::*get)() const, void (SettingsStore::*set)(P), V value,
                      const char* key, QJsonValue stored) {
    const std::decay_t<P> v = value;
    return {signal,
            [set, v](SettingsStore& s) { (s.*set)(v); },
            [get, v](const SettingsStore& s) { return (s.*get)() == v; },
            QVariant::fromValue(v),
            key,
            stored};
}

std::vector<PropertyCase> everyProperty() {
    const QUuid id = QUuid::fromString(QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    const QString idText = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
    using S = SettingsStore;
    return {
        property("rawModeWillChange(bool)", &S::rawMode, &S::setRawMode, true, "rawMode", true),
        property("backtrackCorrectionWillChange(bool)", &S::backtrackCorrection, &S::setBacktrackCorrection, false,
                 "backtrackCorrection", false),
        property("voiceCommandsWillChange(bool)", &S::voiceCommands, &S::setVoiceCommands, false, "voiceCommands",
                 false),
        property("languageWillChange(QString)", &S::language, &S::setLanguage, QStringLiteral("de"), "language",
                 QStringLiteral("de")),
        property("idleUnloadLlmWillChange(bool)", &S::idleUnloadLlm, &S::setIdleUnloadLlm, true, "idleUnloadLlm", true),
        property("dictionaryWillChange(std::vector<velto::DictionaryTerm>)", &S::dictionary, &S::setDictionary,
                 std::vector<DictionaryTerm>{{id, QStringLiteral("K8s"), QStringLiteral("kates")}}, "dictionary",
                 QJsonArray{QJsonObject{{QStringLiteral("id"), idText},
                                        {QStringLiteral("term"), QStringLiteral("K8s")},
                                        {QStringLiteral("soundsLike"), QStringLiteral("kates")}}}),
        property("snippetsWillChange(std::vector<velto::SnippetItem>)", &S::snippets, &S::setSnippets,
                 std::vector<SnippetItem>{{id, QStringLiteral("sig"), QStringLiteral("Best")}}, "snippets",
                 QJsonArray{QJsonObject{{QStringLiteral("id"), idText},
                                        {QStringLiteral("trigger"), QStringLiteral("sig")},
                                        {QStringLiteral("expansion"), QStringLiteral("Best")}}}),
        property("customModesWillChange(std::vector<velto::CustomModeItem>)", &S::customModes, &S::setCustomModes,
                 std::vector<CustomModeItem>{{QStringLiteral("M"), QStringLiteral("Mine"), QStringLiteral("Be brief")}},
                 "customModes",
                 QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("M")},
                                        {QStringLiteral("name"), QStringLiteral("Mine")},
                                        {QStringLiteral("instructions"), QStringLiteral("Be brief")}}}),
        property("appModesWillChange(std::vector<velto::AppModeItem>)", &S::appModes, &S::setAppModes,
                 std::vector<AppModeItem>{{id, QStringLiteral("mail"), QStringLiteral("M")}}, "appModes",
                 QJsonArray{QJsonObject{{QStringLiteral("id"), idText},
                                        {QStringLiteral("bundleId"), QStringLiteral("mail")},
                                        {QStringLiteral("modeId"), QStringLiteral("M")}}}),
        property("quickModeIdWillChange(std::optional<QString>)", &S::quickModeId, &S::setQuickModeId,
                 std::optional<QString>(QStringLiteral("M")), "quickModeId", QStringLiteral("M")),
        property("hotkeyKeyWillChange(velto::engine::HotkeyKey)", &S::hotkeyKey, &S::setHotkeyKey,
                 engine::HotkeyKey::optionSpace, "hotkeyKey", QStringLiteral("optionSpace")),
        property("hotkeyToggleWillChange(bool)", &S::hotkeyToggle, &S::setHotkeyToggle, true, "hotkeyToggle", true),
        property("sttModelIdWillChange(QString)", &S::sttModelId, &S::setSttModelId, QStringLiteral("s/t"),
                 "sttModelId", QStringLiteral("s/t")),
        property("llmModelIdWillChange(QString)", &S::llmModelId, &S::setLlmModelId, QStringLiteral("l/m"),
                 "llmModelId", QStringLiteral("l/m")),
        property("selectedTierWillChange(velto::TierChoice)", &S::selectedTier, &S::setSelectedTier, TierChoice::high,
                 "selectedTier", QStringLiteral("high")),
        property("soundCuesWillChange(bool)", &S::soundCues, &S::setSoundCues, false, "soundCues", false),
        property("insertModeWillChange(velto::InsertMode)", &S::insertMode, &S::setInsertMode, InsertMode::copyOnly,
                 "insertMode", QStringLiteral("copyOnly")),
        property("historyEnabledWillChange(bool)", &S::historyEnabled, &S::setHistoryEnabled, true, "historyEnabled",
                 true),
        property("historyRetentionWillChange(velto::HistoryRetention)", &S::historyRetention, &S::setHistoryRetention,
                 HistoryRetention::days7, "historyRetention", QStringLiteral("days7")),
        property("onboardingCompleteWillChange(bool)", &S::onboardingComplete, &S::setOnboardingComplete, true,
                 "onboardingComplete", true),
    };
}

}  // namespace

TEST(SettingsStoreSignals, EveryChangeStreamIsFoundByItsName) {
    const QMetaObject& meta = SettingsStore::staticMetaObject;
    for (const auto& c : everyProperty())
        EXPECT_GE(meta.indexOfSignal(QMetaObject::normalizedSignature(c.signal).constData()), 0) << c.signal;
    // The twenty streams, objectWillChange and changed, and nothing else.
    int signalCount = 0;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        if (meta.method(i).methodType() == QMetaMethod::Signal) ++signalCount;
    EXPECT_EQ(everyProperty().size(), 20u);
    EXPECT_EQ(signalCount, 22);
}

TEST_F(StoreFixture, EverySetterAnnouncesThenStoresThenSaves) {
    for (const auto& c : everyProperty()) {
        SCOPED_TRACE(c.signal);
        FakeDomain fresh;
        SettingsStore s(fresh, 16 * kGiB);
        const SettingsValues before = s.values();
        ASSERT_FALSE(c.holdsNewValue(s));
        const QMetaMethod stream = s.metaObject()->method(
            s.metaObject()->indexOfSignal(QMetaObject::normalizedSignature(c.signal).constData()));
        ASSERT_TRUE(stream.isValid());
        QSignalSpy streamed(&s, stream);

        std::vector<std::string> events;
        Probe probe;
        probe.onSeen = [&] {
            events.push_back("stream");
            EXPECT_EQ(s.values(), before);  // not stored yet
            EXPECT_TRUE(fresh.writes.empty());
        };
        QObject::connect(&s, stream, &probe, probe.metaObject()->method(probe.metaObject()->indexOfSlot("seen()")));
        QObject::connect(&s, &SettingsStore::objectWillChange, [&] { events.push_back("will"); });
        QObject::connect(&s, &SettingsStore::changed, [&] {
            events.push_back("changed");
            EXPECT_EQ(fresh.writes.size(), 1u);
        });

        c.assign(s);
        EXPECT_EQ(events, (std::vector<std::string>{"will", "stream", "changed"}));
        ASSERT_EQ(streamed.count(), 1);
        EXPECT_EQ(streamed.at(0).at(0), c.streamed);
        EXPECT_TRUE(c.holdsNewValue(s));
        EXPECT_EQ(fresh.document().value(QLatin1String(c.key)), c.stored);
        const auto reread = decodeSettings(fresh.docs.at(QString::fromLatin1(kSettingsKey)));
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->values, s.values());
    }
}

TEST_F(StoreFixture, FreshDefaultsAtSixteenGiBWriteNothing) {
    SettingsStore s(domain, 16 * kGiB);
    EXPECT_EQ(s.selectedTier(), TierChoice::medium);
    EXPECT_EQ(s.llmModelId(), "mlx-community/Qwen3-4B-4bit");
    EXPECT_EQ(s.sttModelId(), "mlx-community/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(s.hotkeyKey(), engine::HotkeyKey::rightCommand);
    EXPECT_EQ(s.language(), "en");
    EXPECT_FALSE(s.onboardingComplete());
    EXPECT_TRUE(s.soundCues() && s.backtrackCorrection() && s.voiceCommands());
    EXPECT_TRUE(domain.writes.empty());
}

TEST_F(StoreFixture, SelectedTierFallsBackToTheCleanupModelThenTheHardware) {
    store(documentWith({{"llmModelId", QStringLiteral("mlx-community/Qwen3-8B-4bit")}}, {"selectedTier"}));
    EXPECT_EQ(SettingsStore(domain, 8 * kGiB).selectedTier(), TierChoice::high);
    store(documentWith({{"llmModelId", QStringLiteral("someone/else")}}, {"selectedTier"}));
    EXPECT_EQ(SettingsStore(domain, 8 * kGiB).selectedTier(), TierChoice::low);
    store(documentWith({{"selectedTier", QStringLiteral("low")}}));
    EXPECT_EQ(SettingsStore(domain, 64 * kGiB).selectedTier(), TierChoice::low);
    EXPECT_TRUE(domain.writes.empty());
}

TEST_F(StoreFixture, EveryAssignmentNotifiesFirstThenStoresThenWrites) {
    SettingsStore s(domain, 16 * kGiB);
    std::vector<std::string> events;
    QObject::connect(&s, &SettingsStore::objectWillChange, [&] { events.push_back("will"); });
    QObject::connect(&s, &SettingsStore::rawModeWillChange, [&](bool v) {
        // The subscriber sees the new value while the property still holds the old one.
        events.push_back(std::string("stream ") + (v ? "1" : "0") + " stored " + (s.rawMode() ? "1" : "0") +
                         " writes " + std::to_string(domain.writes.size()));
    });
    QObject::connect(&s, &SettingsStore::changed, [&] { events.push_back("changed"); });
    s.setRawMode(false);  // equal value: notifies and writes all the same
    s.setRawMode(true);
    EXPECT_EQ(events, (std::vector<std::string>{"will", "stream 0 stored 0 writes 0", "changed", "will",
                                                "stream 1 stored 0 writes 1", "changed"}));
    EXPECT_EQ(domain.writes.size(), 2u);
    EXPECT_TRUE(domain.document().value(QLatin1String("rawMode")).toBool());
}

TEST_F(StoreFixture, DeleteCustomModeWritesTwoOrThreeTimes) {
    SettingsStore s(domain, 16 * kGiB);
    s.setCustomModes(
        {{QStringLiteral("A"), QStringLiteral("Alpha"), QString()}, {QStringLiteral("B"), QString(), QString()}});
    s.setAppModes({{QUuid::createUuid(), QStringLiteral("mail"), QStringLiteral("A")},
                   {QUuid::createUuid(), QStringLiteral("term"), QStringLiteral("formal")}});
    s.setQuickModeId(QStringLiteral("A"));
    domain.writes.clear();
    s.deleteCustomMode(QStringLiteral("A"));
    EXPECT_EQ(domain.writes.size(), 3u);
    ASSERT_EQ(s.customModes().size(), 1u);
    EXPECT_EQ(s.customModes()[0].id, "B");
    ASSERT_EQ(s.appModes().size(), 1u);
    EXPECT_EQ(s.appModes()[0].modeId, "formal");
    EXPECT_FALSE(s.quickModeId());

    domain.writes.clear();
    const SettingsValues before = s.values();
    s.deleteCustomMode(QStringLiteral("nope"));
    EXPECT_EQ(domain.writes.size(), 2u);
    EXPECT_EQ(s.values(), before);
}

// The settings window passes the id of a mode the store lists, a reference
// into the very list the deletion replaces.
TEST_F(StoreFixture, DeletingAModeByTheIdTheStoreHolds) {
    SettingsStore s(domain, 16 * kGiB);
    // Each its own copy of the text, so the mode's id is held by the list alone.
    const QUuid uuid = QUuid::createUuid();
    const auto text = [&] { return uuid.toString(QUuid::WithoutBraces).toUpper(); };
    s.setCustomModes({{text(), QStringLiteral("a"), QString()}});
    s.setAppModes({{QUuid::createUuid(), QStringLiteral("app"), text()}});
    s.setQuickModeId(text());
    s.deleteCustomMode(s.customModes()[0].id);
    EXPECT_TRUE(s.customModes().empty());
    EXPECT_TRUE(s.appModes().empty());
    EXPECT_FALSE(s.quickModeId());
}

TEST_F(StoreFixture, ModeOptionsListTonesThenCustomModes) {
    SettingsStore s(domain, 16 * kGiB);
    s.setCustomModes(
        {{QStringLiteral("X"), QString(), QString()}, {QStringLiteral("Y"), QStringLiteral("  "), QString()}});
    s.setQuickModeId(QStringLiteral("gone"));  // stale ids stay set
    const auto options = s.modeOptions();
    ASSERT_EQ(options.size(), 6u);
    EXPECT_EQ(options[0], (ModeOption{QStringLiteral("formal"), QStringLiteral("Formal"), true}));
    EXPECT_EQ(options[3], (ModeOption{QStringLiteral("neutral"), QStringLiteral("Neutral"), true}));
    EXPECT_EQ(options[4], (ModeOption{QStringLiteral("X"), QStringLiteral("Untitled mode"), false}));
    EXPECT_EQ(options[5].name, "  ");
    EXPECT_EQ(s.quickModeId(), QStringLiteral("gone"));
}

TEST_F(StoreFixture, BuildersTrimExactly) {
    SettingsStore s(domain, 16 * kGiB);
    s.setDictionary({{QUuid::createUuid(), QStringLiteral(" Kubernetes"), QStringLiteral(" a , ,b\t,\n")},
                     {QUuid::createUuid(), QString(), QStringLiteral("\u00A0x\u3000,\u2028")}});
    const auto dict = s.dictionaryEntries();
    ASSERT_EQ(dict.size(), 2u);  // an empty term is handed over too
    EXPECT_EQ(dict[0].term, " Kubernetes");
    EXPECT_EQ(dict[0].soundsLike, (std::vector<std::string>{"a", "b", "\n"}));
    EXPECT_EQ(dict[1].soundsLike, (std::vector<std::string>{"x", "\u2028"}));

    s.setSnippets({{QUuid::createUuid(), QStringLiteral("   "), QStringLiteral("x")},
                   {QUuid::createUuid(), QStringLiteral("\u2028\t"), QStringLiteral("x")},
                   {QUuid::createUuid(), QStringLiteral(" hi "), QStringLiteral("Hello!")}});
    const auto snippets = s.snippetEntries();
    ASSERT_EQ(snippets.size(), 1u);
    EXPECT_EQ(snippets[0].trigger, " hi ");

    s.setAppModes({{QUuid::createUuid(), QStringLiteral(" \n"), QStringLiteral("formal")},
                   {QUuid::createUuid(), QStringLiteral(" org.gnome.Terminal"), QStringLiteral("technical")}});
    const auto overrides = s.appModeOverrides();
    ASSERT_EQ(overrides.size(), 1u);
    EXPECT_EQ(overrides[0].bundleId, " org.gnome.Terminal");

    s.setHotkeyToggle(true);
    s.setHotkeyKey(engine::HotkeyKey::optionSpace);
    const velto_core::Settings core = s.coreSettings();
    EXPECT_EQ(core.hotkeyMode, velto_core::HotkeyMode::toggle);
    EXPECT_EQ(core.hotkeyKey, "optionSpace");
    EXPECT_EQ(core.llmModelId, "mlx-community/Qwen3-4B-4bit");
}

TEST_F(StoreFixture, AutoPasteCopyFollowsTheInsertMode) {
    SettingsStore s(domain, 16 * kGiB);
    EXPECT_TRUE(s.autoPaste());
    s.setInsertMode(InsertMode::copyOnly);
    EXPECT_FALSE(s.autoPaste());
    store(documentWith({{"insertMode", QStringLiteral("copyOnly")}}));
    EXPECT_FALSE(SettingsStore(domain, 16 * kGiB).autoPaste());
}

// Set aside as it is loaded, so "kept beside them" is true when it is said,
// and said at that launch only.
TEST_F(StoreFixture, UnreadableDocumentIsSetAsideAtLoad) {
    const QByteArray corrupt = documentWith({}, {"onboardingComplete"});
    store(corrupt);
    {
        SettingsStore s(domain, 16 * kGiB);
        EXPECT_EQ(s.language(), "en");
        EXPECT_TRUE(s.unreadableAtLaunch());
        EXPECT_EQ(domain.writes, (std::vector<QString>{QStringLiteral("velto.settings.v1.rejected"),
                                                       QStringLiteral("velto.settings.v1")}));
        EXPECT_EQ(domain.rejected[QStringLiteral("velto.settings.v1")], corrupt);
        s.setLanguage(QStringLiteral("de"));
        EXPECT_EQ(domain.writes.size(), 3u);
        EXPECT_EQ(domain.writes.back(), QStringLiteral("velto.settings.v1")) << "kept once";
    }
    SettingsStore next(domain, 16 * kGiB);
    EXPECT_FALSE(next.unreadableAtLaunch()) << "said again at the next launch";
    EXPECT_EQ(next.language(), "de");
    EXPECT_EQ(domain.rejected[QStringLiteral("velto.settings.v1")], corrupt);

    // A copy that could not be kept: the document is not replaced.
    FakeDomain full;
    full.quarantineFails = true;
    full.docs[QString::fromLatin1(kSettingsKey)] = corrupt;
    SettingsStore kept(full, 16 * kGiB);
    kept.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(full.docs[QString::fromLatin1(kSettingsKey)], corrupt);
    EXPECT_EQ(std::count(full.writes.begin(), full.writes.end(), QStringLiteral("velto.settings.v1")), 0);

    // A value of another type is no document, and is kept the same way.
    FakeDomain other;
    other.otherType = true;
    SettingsStore t(other, 16 * kGiB);
    t.setRawMode(true);
    EXPECT_EQ(other.writes.front(), "velto.settings.v1.rejected");
}

// The real domain: a change is on disk before the call returns, and another
// process reads it back.
TEST(SettingsStoreProcess, ChangeIsOnDiskAtOnceAndAnotherProcessReadsIt) {
    static int argc = 1;
    static char name[] = "stores_settings_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("velto-tests"));
    const QString app = QStringLiteral("settings-process-%1").arg(QCoreApplication::applicationPid());
    QCoreApplication::setApplicationName(app);

    QSettings().clear();
    {
        SettingsStore store(DefaultsDomain::standard(), 16 * kGiB);
        store.setLanguage(QStringLiteral("pt-BR"));
        QFile file(QSettings().fileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("pt-BR"));
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    }
    QProcess child;
    child.start(QStringLiteral(VELTO_SETTINGS_PROBE), {app});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.readAllStandardOutput().contains("language=pt-BR")) << child.readAllStandardError().toStdString();
    QSettings().clear();
}

#include "settings_store_test.moc"
