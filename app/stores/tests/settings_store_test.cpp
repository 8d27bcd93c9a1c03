#include "settings_store.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

using namespace velto;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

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
    void quarantine(const QString& key) override {
        writes.push_back(key + QStringLiteral(".rejected"));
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

}  // namespace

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

TEST_F(StoreFixture, UnreadableDocumentIsKeptOnceBeforeTheFirstWrite) {
    const QByteArray corrupt = documentWith({}, {"onboardingComplete"});
    store(corrupt);
    SettingsStore s(domain, 16 * kGiB);
    EXPECT_EQ(s.language(), "en");
    EXPECT_TRUE(domain.writes.empty());  // loading writes nothing
    s.setLanguage(QStringLiteral("de"));
    s.setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(domain.writes,
              (std::vector<QString>{QStringLiteral("velto.settings.v1.rejected"), QStringLiteral("velto.settings.v1"),
                                    QStringLiteral("velto.settings.v1")}));
    EXPECT_EQ(domain.rejected[QStringLiteral("velto.settings.v1")], corrupt);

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
