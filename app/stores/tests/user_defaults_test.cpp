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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include "settings_store.h"
#include "small_disk.h"
#include "store_test_support.h"

using namespace velto;

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

struct RestoreSettingsPath {
    ~RestoreSettingsPath() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    }
};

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
    RestoreSettingsPath restore;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, disk.path());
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

// The file is written without Qt's writer: whatever a document holds, Qt's
// reader gets it back, and entries Qt wrote beside it stay as they were.
TEST_F(SettingsFileTest, EveryTextReadsBackAsWrittenAndOtherEntriesStay) {
    const QDateTime checked(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    QSettings().setValue(QStringLiteral("velto.updates.lastCheck"), checked);
    QSettings().sync();
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"json", QStringLiteral(R"({"a":"x\/y","b":[1,2],"c":"say \"hi\""})")},
        {"separators", QStringLiteral("a;b,c=d # e")},
        {"spaces at both ends", QStringLiteral("  padded\t ")},
        {"escapes and hex digits after controls", QString::fromUtf8("back\\slash \x01"
                                                                    "abc \x7f"
                                                                    "F1")},
        {"line breaks", QStringLiteral("one\ntwo\r\nthree\u2028four")},
        {"NUL then a digit", QString(QChar(0)) + QStringLiteral("7")},
        {"typed-value marker", QStringLiteral("@ByteArray(not bytes)")},
        {"unicode", QString::fromUtf8("Zürich 10\u00a0km 👩‍💻 日本")},
        {"empty", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain->writeDocument(QStringLiteral("velto.settings.v1"), c.text.toUtf8());
        ASSERT_TRUE(domain->writeError().isEmpty()) << domain->writeError().toStdString();
        const QSettings fresh(QSettings().fileName() + QStringLiteral(".copy"), QSettings::IniFormat);
        QFile::remove(fresh.fileName());
        ASSERT_TRUE(QFile::copy(QSettings().fileName(), fresh.fileName()));
        const QSettings read(fresh.fileName(), QSettings::IniFormat);
        EXPECT_EQ(read.status(), QSettings::NoError);
        EXPECT_EQ(read.value(QStringLiteral("velto.settings.v1")).toString(), c.text);
        EXPECT_EQ(read.value(QStringLiteral("velto.updates.lastCheck")).toDateTime(), checked);
        EXPECT_EQ(read.allKeys().size(), 2);
        QFile::remove(fresh.fileName());
    }
    EXPECT_EQ(*domain->readDocument(QStringLiteral("velto.settings.v1")), cases[std::size(cases) - 1].text.toUtf8());
}

// The file holds the user's dictionary and modes: it and every copy of it are
// the user's alone, and copies a killed run left behind go at the next start.
TEST_F(SettingsFileTest, TheFileAndItsCopiesArePrivateAndLeftoversGo) {
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).path());
    for (const char* left : {".velto-new", ".velto-check-3"}) {
        QFile f(file + QLatin1String(left));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nvelto.settings.v1=\"{\\\"half");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                         QFileDevice::ReadOther);
    }
    {
        QFile f(file);  // unreadable to the backend, so a rejected copy is kept
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("just some text, not a settings file\n");
    }
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    SettingsStore store(*domain, 16 * kGiB);
    const QString name = QFileInfo(file).fileName();
    const auto copies = [&] {
        return QDir(QFileInfo(file).path()).entryList({name + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    };
    EXPECT_EQ(copies(), QStringList{name}) << "leftovers removed at start";
    store.setLanguage(QStringLiteral("de"));
    store.setLanguage(QStringLiteral("fr"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    EXPECT_EQ(copies(), (QStringList{name, name + QStringLiteral(".rejected")}));
    for (const QString& copy : copies()) {
        SCOPED_TRACE(copy.toStdString());
        EXPECT_EQ(QFile(QFileInfo(file).path() + QLatin1Char('/') + copy).permissions() & others, 0);
    }
    EXPECT_EQ(nextStart(), QStringLiteral("language=fr dictionary=0"));
}

// Qt's backend in this process still reads the file, and sees a change by
// size and millisecond time: rewrites of the same size in quick succession
// must each be seen.
TEST_F(SettingsFileTest, RewritesOfTheSameSizeAreSeenAtOnce) {
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    for (int i = 0; i < 20; ++i) {
        const QByteArray doc = QByteArrayLiteral("{\"n\":") + QByteArray::number(i % 10) + '}';
        domain->writeDocument(QStringLiteral("velto.stats.v1"), doc);
        ASSERT_EQ(QSettings().value(QStringLiteral("velto.stats.v1")).toString().toUtf8(), doc);
    }
}

// A save that fails says why in the system's words, for the call that failed.
TEST_F(SettingsFileTest, AFailedSaveNamesTheSystemsReason) {
    QTemporaryDir folder;
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RestoreSettingsPath restore;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, blocker.fileName());
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    domain->writeDocument(QStringLiteral("velto.settings.v1"), "{}");
    EXPECT_EQ(domain->writeError(),
              QStringLiteral("The settings could not be saved: ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

}  // namespace
