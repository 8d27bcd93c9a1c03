// The settings file on disk: a file the backend cannot parse is kept, and a
// full disk never costs the last good file.
#include "user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "settings_store.h"
#include "small_disk.h"
#include "store_test_support.h"

using namespace velto;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

struct SettingsFileTest : StoreTest {
    void TearDown() override {
        const QString file = QSettings().fileName();
        StoreTest::TearDown();
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".rejected"));
    }
    static QByteArray contents(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // What a fresh process reads back: "language=… dictionary=N".
    QString nextStart(const QString& settingsFolder = {}) const {
        QProcess child;
        QStringList args{QCoreApplication::applicationName()};
        if (!settingsFolder.isEmpty()) args << settingsFolder;
        child.start(QStringLiteral(VELTO_SETTINGS_PROBE), args);
        if (!child.waitForFinished(20000)) return QStringLiteral("<probe hung>");
        return QString::fromUtf8(child.readAllStandardOutput()).simplified();
    }
};

TEST_F(SettingsFileTest, AFileTheBackendCannotParseIsKeptOnceBeforeTheFirstWrite) {
    const QString file = QSettings().fileName();
    const QByteArray junk = "just some text, not a settings file\n";
    QDir().mkpath(QFileInfo(file).path());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    SettingsStore store(*domain, 16 * kGiB);
    EXPECT_EQ(store.language(), QStringLiteral("en"));
    EXPECT_EQ(contents(file), junk) << "loading writes nothing";

    store.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(contents(file + QStringLiteral(".rejected")), junk);
    EXPECT_EQ(nextStart(), QStringLiteral("language=de dictionary=0"));
    EXPECT_EQ(
        QFile(file + QStringLiteral(".rejected")).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    store.setLanguage(QStringLiteral("fr"));  // kept once: the copy stays the user's file
    EXPECT_EQ(contents(file + QStringLiteral(".rejected")), junk);
    EXPECT_TRUE(domain->writeError().isEmpty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(SettingsFileTest, AFullDiskKeepsTheLastGoodFileAndSaysSo) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << SmallDisk::kSkipMessage;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
    struct RestorePath {
        ~RestorePath() {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        }
    } restore;
    const QString file = QSettings().fileName();
    ASSERT_TRUE(file.startsWith(disk.path())) << file.toStdString();

    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    SettingsStore store(*domain, 16 * kGiB);
    QSignalSpy shown(domain.get(), &DefaultsDomain::writeErrorChanged);
    std::vector<DictionaryTerm> dictionary;
    for (int i = 0; i < 150; ++i)
        dictionary.push_back({QUuid::createUuid(), QStringLiteral("Term %1").arg(i), QStringLiteral("sounds, like")});
    store.setDictionary(dictionary);
    store.setLanguage(QStringLiteral("pt-BR"));
    const qint64 size = QFileInfo(file).size();
    ASSERT_GT(size, 8192) << "the new file must not fit";
    const QString good = QStringLiteral("language=pt-BR dictionary=150");
    ASSERT_EQ(nextStart(disk.path()), good);

    // No room at all, and room for part of the file.
    for (const long leave : {0L, 8192L}) {
        SCOPED_TRACE(leave);
        disk.fill(leave);
        store.setLanguage(QStringLiteral("fr"));
        EXPECT_EQ(store.language(), QStringLiteral("fr")) << "the change stays in memory";
        EXPECT_TRUE(domain->writeError().startsWith(QStringLiteral("The settings could not be saved: ")))
            << domain->writeError().toStdString();
        ASSERT_FALSE(log.lines.empty());
        EXPECT_TRUE(log.lines.back().starts_with("settings: save failed")) << log.lines.back();
        EXPECT_EQ(nextStart(disk.path()), good) << "the next start shows everything written before the disk filled";
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".rejected")));
        disk.release();
    }
    EXPECT_EQ(shown.count(), 1);
    const auto failures = log.lines.size();

    // Room for one copy of the file, not for Qt's own write beside it: the copy takes the file's place.
    disk.fill(size + 8192);
    store.setLanguage(QStringLiteral("it"));
    EXPECT_TRUE(domain->writeError().isEmpty()) << domain->writeError().toStdString();
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(log.lines.size(), failures);
    EXPECT_EQ(nextStart(disk.path()), QStringLiteral("language=it dictionary=150"));
    disk.release();
    for (const QString& name : QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_EQ(name, QFileInfo(file).fileName()) << "left behind";
}

}  // namespace
