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

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "settings_store.h"
#include "no_file_override.h"
#include "small_disk.h"
#include "store_test_support.h"

using namespace velto;

namespace {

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

namespace {

QByteArray linkOf(const QString& path) {
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n < 0 ? QByteArray() : QByteArray(target, n);
}

bool isLink(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// Only the names this writer gives its copies go at start, matched exactly:
// files of the user's that merely look alike stay.
TEST_F(SettingsFileTest, OnlyTheWritersOwnLeftoversGo) {
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).path());
    const struct {
        const char* suffix;
        bool ours;
    } cases[] = {
        {".velto-new", true},     {".velto-check-3", true},   {".velto-check-12", true},
        {".velto-mine", false},   {".VELTO-NEW", false},      {".Velto-check-3", false},
        {".velto-check-", false}, {".velto-check-3a", false}, {".velto-new.bak", false},
    };
    for (const auto& c : cases) {
        QFile f(file + QLatin1String(c.suffix));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own\n");
    }
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    SettingsStore store(*domain, 16 * kGiB);
    store.setLanguage(QStringLiteral("de"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        EXPECT_EQ(QFile::exists(file + QLatin1String(c.suffix)), !c.ours);
    }
    EXPECT_EQ(nextStart(), QStringLiteral("language=de dictionary=0"));
}

// A settings file that is there but cannot be read is never replaced by a
// document of defaults: the write stops and says why, once.
TEST_F(SettingsFileTest, AFileThatCannotBeReadStopsTheWriteAndIsSaidOnce) {
    const QString file = QSettings().fileName();
    const QByteArray path = QFile::encodeName(file);
    const struct {
        const char* name;
        std::function<void()> make;
        int error;
    } cases[] = {
        {"a link to itself", [&] { ASSERT_EQ(::symlink(path.constData(), path.constData()), 0); }, ELOOP},
        {"a folder in its place", [&] { ASSERT_TRUE(QDir().mkpath(file)); }, EISDIR},
        {"mode 000",
         [&] {
             QFile f(file);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("[General]\nvelto.stats.v1=\"{}\"\n");
             f.setPermissions({});
         },
         EACCES},
    };
    QString skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(file).path());
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(path.constData(), &before), 0);
        const NoFileOverride asAUser;  // root would read the mode 000 file
        if (c.error == EACCES && !NoFileOverride::deniesReading(path.constData())) {
            skipped += QStringLiteral("'%1' needs a file this process cannot read, and it still reads it; ")
                           .arg(QLatin1String(c.name));
            ::unlink(path.constData());
            continue;
        }
        CapturedLog log;
        const auto domain = DefaultsDomain::native(log);
        QSignalSpy shown(domain.get(), &DefaultsDomain::writeErrorChanged);
        SettingsStore store(*domain, 16 * kGiB);
        EXPECT_EQ(store.unreadableFile(), file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(c.error)))
            << "said at launch";
        store.setLanguage(QStringLiteral("de"));
        store.setLanguage(QStringLiteral("fr"));
        EXPECT_EQ(domain->writeError(), QStringLiteral("The settings could not be saved: the settings file could "
                                                       "not be read: ") +
                                            QString::fromLocal8Bit(std::strerror(c.error)));
        EXPECT_EQ(shown.count(), 1);
        struct stat after {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".velto-new")));
        if (QFileInfo(file).isDir() && !isLink(file)) QDir(file).removeRecursively();
        else ::unlink(path.constData());
    }
    if (!skipped.isEmpty()) GTEST_SKIP() << skipped.toStdString();
}

// A settings file linked from elsewhere (a dotfiles folder) stays a link:
// the write replaces the file the link leads to, beside it.
TEST_F(SettingsFileTest, ALinkedFileStaysALink) {
    const QString file = QSettings().fileName();
    const QString folder = QFileInfo(file).path();
    QDir(folder + QStringLiteral("/dotfiles")).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/dotfiles/nested"));
    const struct {
        const char* name;
        QByteArray link;  // as stored in the link
        QString target;
        bool exists;
    } cases[] = {
        {"relative", "dotfiles/Velto.conf", folder + QStringLiteral("/dotfiles/Velto.conf"), true},
        {"absolute, through a second link", QFile::encodeName(folder + QStringLiteral("/dotfiles/second.conf")),
         folder + QStringLiteral("/dotfiles/nested/real.conf"), true},
        {"to a file not there yet", "dotfiles/new.conf", folder + QStringLiteral("/dotfiles/new.conf"), false},
    };
    ASSERT_EQ(::symlink("nested/real.conf", QFile::encodeName(folder + QStringLiteral("/dotfiles/second.conf"))), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            QFile f(c.target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("[General]\nkept=\"yes\"\n");
        }
        ASSERT_EQ(::symlink(c.link.constData(), QFile::encodeName(file).constData()), 0);
        CapturedLog log;
        const auto domain = DefaultsDomain::native(log);
        SettingsStore store(*domain, 16 * kGiB);
        EXPECT_EQ(store.unreadableFile(), QString());
        store.setLanguage(QStringLiteral("de"));
        store.setLanguage(QStringLiteral("fr"));
        EXPECT_TRUE(domain->writeError().isEmpty()) << domain->writeError().toStdString();
        EXPECT_TRUE(isLink(file));
        EXPECT_EQ(linkOf(file), c.link);
        EXPECT_EQ(nextStart(), QStringLiteral("language=fr dictionary=0"));
        const QByteArray written = contents(c.target);
        EXPECT_EQ(written.contains("kept=\"yes\""), c.exists) << written.toStdString();
        EXPECT_FALSE(QFile::exists(c.target + QStringLiteral(".velto-new")));
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".velto-new")));
        ::unlink(QFile::encodeName(file).constData());
    }
    QDir(folder + QStringLiteral("/dotfiles")).removeRecursively();
}

// A link into a folder that is not there (dotfiles on a volume not mounted
// yet): said at launch and at the save, and nothing is created or written.
TEST_F(SettingsFileTest, ALinkIntoAMissingFolderIsSaidAndWritesNothing) {
    const QString file = QSettings().fileName();
    const QString folder = QFileInfo(file).path();
    QDir().mkpath(folder);
    QDir(folder + QStringLiteral("/unmounted")).removeRecursively();  // left by an earlier run
    const QString target = folder + QStringLiteral("/unmounted/velto/Velto.conf");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file).constData()), 0);
    CapturedLog log;
    const auto domain = DefaultsDomain::native(log);
    QSignalSpy shown(domain.get(), &DefaultsDomain::writeErrorChanged);
    SettingsStore store(*domain, 16 * kGiB);
    const QString why = QStringLiteral("it links to %1, in a folder that is not there").arg(target);
    EXPECT_EQ(store.unreadableFile(), file + QStringLiteral(": ") + why);
    store.setLanguage(QStringLiteral("de"));
    store.setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(domain->writeError(),
              QStringLiteral("The settings could not be saved: the settings file could not be read: ") + why);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/unmounted"))) << "the missing folders were made";
    EXPECT_TRUE(isLink(file));
    ::unlink(QFile::encodeName(file).constData());
    QDir(folder + QStringLiteral("/unmounted")).removeRecursively();
}

// The document's line is spliced into the file: every other byte stays,
// blank lines and line ends included, and the file ends with a line break.
TEST_F(SettingsFileTest, TheDocumentsLineIsSplicedInAndEveryOtherByteStays) {
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).path());
    const QByteArray line = R"(velto.settings.v1="{}")";
    const struct {
        const char* name;
        QByteArray before, after;
    } cases[] = {
        {"an empty file", "", "[General]\n" + line + "\n"},
        {"the line replaced", "[General]\nvelto.settings.v1=\"old\"\nplain=1\n", "[General]\n" + line + "\nplain=1\n"},
        {"no line break at the end", "[General]\nplain=1", "[General]\n" + line + "\nplain=1\n"},
        {"[General] as the last line", "[Other]\nname=kept\n[General]",
         "[Other]\nname=kept\n[General]\n" + line + "\n"},
        {"[General] as the last line, with its break", "[Other]\nname=kept\n[General]\n",
         "[Other]\nname=kept\n[General]\n" + line + "\n"},
        {"blank lines", "\n\n[General]\n\nplain=1\n\n", "\n\n[General]\n" + line + "\n\nplain=1\n\n"},
        {"the key in another section", "[Other]\nvelto.settings.v1=\"not ours\"\n[General]\nvelto.settings.v1=\"x\"\n",
         "[Other]\nvelto.settings.v1=\"not ours\"\n[General]\n" + line + "\n"},
        {"CRLF line ends", "[General]\r\nvelto.settings.v1=\"x\"\r\nplain=1\r\n",
         "[General]\r\n" + line + "\nplain=1\r\n"},
        {"spaces around the key", "[General]\n  velto.settings.v1 = \"x\"\nplain=1\n",
         "[General]\n" + line + "\nplain=1\n"},
        {"entries before any header", "plain=1\n[Other]\nname=kept\n", line + "\nplain=1\n[Other]\nname=kept\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        CapturedLog log;
        const auto domain = DefaultsDomain::native(log);
        domain->writeDocument(QStringLiteral("velto.settings.v1"), "{}");
        ASSERT_TRUE(domain->writeError().isEmpty()) << domain->writeError().toStdString();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().toStdString(), c.after.toStdString());
        f.close();
        QFile::remove(file);
    }
}

// Hand-edited or merged files need not begin with [General]: the document
// lands in [General] and every other section stays as it was.
TEST_F(SettingsFileTest, AFileWhoseFirstSectionIsNotGeneralKeepsEverySection) {
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).path());
    const struct {
        const char* name;
        QByteArray text;
        int keys;  // besides the document
    } cases[] = {
        {"no [General] at all", "[Other]\nname=kept\n", 1},
        {"[General] after another section",
         "[Other]\nname=kept\nvelto.settings.v1=\"not ours\"\n[General]\n"
         "velto.settings.v1=\"{}\"\nplain=1\n",
         3},
        {"entries before the first header", "plain=1\n[Other]\nname=kept\n", 2},
        {"[General] after another section, without the document", "[Other]\nname=kept\n[General]\nplain=1\n", 2},
        {"CRLF line ends", "[Other]\r\nname=kept\r\n[General]\r\nvelto.settings.v1=\"{}\"\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.text);
        }
        CapturedLog log;
        const auto domain = DefaultsDomain::native(log);
        domain->writeDocument(QStringLiteral("velto.settings.v1"), R"({"language":"de"})");
        ASSERT_TRUE(domain->writeError().isEmpty()) << domain->writeError().toStdString();
        const QString copy = file + QStringLiteral(".copy");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(file, copy));
        const QSettings read(copy, QSettings::IniFormat);
        EXPECT_EQ(read.status(), QSettings::NoError);
        EXPECT_EQ(read.value(QStringLiteral("velto.settings.v1")).toString(), QStringLiteral(R"({"language":"de"})"));
        EXPECT_EQ(read.value(QStringLiteral("Other/name")).toString(), QStringLiteral("kept"));
        EXPECT_EQ(read.allKeys().size(), c.keys + 1) << read.allKeys().join(u' ').toStdString();
        QFile::remove(copy);
        QFile::remove(file);
    }
}
