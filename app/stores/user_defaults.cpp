#include "user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <cstring>
#include <memory>

#include "file_writes.h"
#include "velto/engine/log_sink.h"

namespace velto {

namespace {

constexpr auto kStagedSuffix = ".velto-new";
constexpr auto kCheckSuffix = ".velto-check-";
constexpr auto kRejectedSuffix = ".rejected";

// A modification time later than that of `replaced` by at least a
// millisecond: Qt's backend, which still reads the file, sees a change by
// size and millisecond time, and would miss a rewrite of the same size within
// the same millisecond.
timespec laterThan(const QByteArray& replaced) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct stat old {};
    if (::stat(replaced.constData(), &old) != 0) return now;
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    const std::int64_t least = ns(old.st_mtim) + 1'000'000;
    if (ns(now) >= least) return now;
    return timespec{time_t(least / 1'000'000'000), long(least % 1'000'000'000)};
}

// Writes `bytes` to a new file `path`, private to the user. With `replaces`
// (the file it is to take the place of), the data is on the disk before it
// returns and the file is stamped later than that one. The system's text for
// the call that failed goes to `reason`, and the file is gone again.
bool writeNew(const QByteArray& path, const QByteArray& bytes, const QByteArray* replaces, QString& reason) {
    ::unlink(path.constData());  // a copy left by an earlier run cut off mid-write
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = systemError();
        return false;
    }
    const auto fail = [&] {
        ::close(fd);
        ::unlink(path.constData());
        return false;
    };
    // A file that came out short never takes the settings file's place.
    if (!writeWhole(fd, bytes, reason)) return fail();
    if (replaces) {
        const timespec times[2] = {{0, UTIME_OMIT}, laterThan(*replaces)};
        if (::futimens(fd, times) != 0 || ::fsync(fd) != 0) {
            reason = systemError();
            return fail();
        }
    }
    if (::close(fd) != 0) {
        reason = systemError();
        ::unlink(path.constData());
        return false;
    }
    return true;
}

// The whole of `path`, empty when there is no such file. False, with the
// system's reason, for a file that is there but cannot be read: its contents
// are unknown, so nothing may be written in its place.
bool readFile(const QByteArray& path, QByteArray& contents, QString& reason) {
    contents.clear();
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return true;  // no file; the write says why
        reason = systemError();
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) errno = EISDIR;
        reason = systemError();
        ::close(fd);
        return false;
    }
    contents.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    for (;;) {
        if (done == contents.size()) contents.resize(done + 4096);  // it grew since
        const ssize_t n = ::read(fd, contents.data() + done, std::size_t(contents.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = systemError();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        done += n;
    }
    ::close(fd);
    contents.resize(done);
    return true;
}

// The file a write replaces: `file` itself, or where its symbolic links lead,
// so a linked settings file stays a link. None, with the system's reason,
// for links that lead nowhere readable (a loop).
std::optional<QByteArray> linkTarget(const QByteArray& file, QString& reason) {
    QByteArray path = file;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        QByteArray target(qsizetype(info.st_size > 0 ? info.st_size : 4096) + 1, Qt::Uninitialized);
        const ssize_t n = ::readlink(path.constData(), target.data(), std::size_t(target.size()));
        if (n < 0) {
            reason = systemError();
            return std::nullopt;
        }
        target.truncate(n);
        if (!target.startsWith('/')) target = path.left(path.lastIndexOf('/') + 1) + target;
        path = target;
    }
    errno = ELOOP;
    reason = systemError();
    return std::nullopt;
}

// Where the settings file links to a folder that is not there (dotfiles on a
// volume not mounted yet): why nothing may be written through it, else empty.
// A link to a file not there yet, in a folder that is, is written as usual.
QString missingLinkFolder(const QByteArray& file, const QByteArray& target) {
    if (target == file) return {};
    const QString path = QFile::decodeName(target);
    if (QFileInfo(path).absoluteDir().exists()) return {};
    return QStringLiteral("it links to %1, in a folder that is not there").arg(path);
}

// What a file was when last seen: a later write by anyone changes one of these.
struct Seen {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const Seen& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<Seen> seen(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) return std::nullopt;
    return Seen{info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// A key as the backend writes it in its INI file.
QByteArray iniKey(const QString& key) {
    QByteArray out;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        if (u < 0x80 && (std::isalnum(int(u)) || u == '.' || u == '-' || u == '_')) out += char(u);
        else if (u == '/') out += '\\';
        else if (u <= 0xFF) out += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        else out += "%U" + QByteArray::number(u, 16).toUpper().rightJustified(4, '0');
    }
    return out;
}

// Always quoted, so spaces at either end, commas and semicolons stay text.
// A hex escape runs on over hex digits, so a digit right after one is
// escaped too. One pass into a buffer sized for the worst case: the
// document is rewritten at every keystroke in a list.
QByteArray iniValue(const QByteArray& utf8) {
    constexpr qsizetype kWorstPerByte = 4;  // "\x7f"
    QByteArray out(utf8.size() * kWorstPerByte + 3, Qt::Uninitialized);
    char* o = out.data();
    *o++ = '"';
    if (utf8.startsWith('@')) *o++ = '@';  // a lone '@' starts a typed value
    const auto isHex = [](unsigned char u) {
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    };
    const auto escape = [&o](char c) {
        *o++ = '\\';
        *o++ = c;
    };
    bool afterHex = false;
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = u >= 0x20 && u != 0x7F && u != '"' && u != '\\';
        const bool hexAfterHex = afterHex && isHex(u);
        afterHex = false;
        if (plain && !hexAfterHex) {
            *o++ = c;
            continue;
        }
        switch (u) {
        case '\a': escape('a'); break;
        case '\b': escape('b'); break;
        case '\f': escape('f'); break;
        case '\n': escape('n'); break;
        case '\r': escape('r'); break;
        case '\t': escape('t'); break;
        case '\v': escape('v'); break;
        case '"': escape('"'); break;
        case '\\': escape('\\'); break;
        default: {
            constexpr char digits[] = "0123456789abcdef";
            escape('x');
            if (u >= 0x10) *o++ = digits[u >> 4];
            *o++ = digits[u & 0xF];
            afterHex = true;
        }
        }
    }
    *o++ = '"';
    out.truncate(o - out.constData());
    return out;
}

// `contents` with `key` in its [General] section set to `value`: the line
// of the key replaced, else a new line at the top of that section. The other
// lines stay byte for byte, whatever wrote them; the file ends with a line
// break. Spliced in place rather than split into lines and joined, so a
// megabyte value is copied once per save.
QByteArray withIniEntry(const QByteArray& contents, const QByteArray& key, const QByteArray& value) {
    const auto entryInto = [&](QByteArray& out) {
        out += key;
        out += '=';
        out += value;
    };
    QByteArray out;
    out.reserve(contents.size() + key.size() + value.size() + 16);
    if (contents.isEmpty()) {
        out += "[General]\n";
        entryInto(out);
        out += '\n';
        return out;
    }
    const QByteArrayView body = QByteArrayView(contents).first(contents.size() - (contents.endsWith('\n') ? 1 : 0));
    bool general = true;  // entries before any section header are in [General]
    qsizetype top = 0;  // where a new entry goes: after the header, else at the start
    bool topAtEnd = false;
    for (qsizetype start = 0; start <= body.size();) {
        qsizetype end = body.indexOf('\n', start);
        if (end < 0) end = body.size();
        const QByteArrayView line = body.sliced(start, end - start).trimmed();
        const qsizetype next = end + 1;
        if (line.startsWith('[')) {
            general = line == "[General]";
            if (general) {
                top = next;
                topAtEnd = next > body.size();
            }
        } else if (const qsizetype equals = line.indexOf('=');
                   general && equals > 0 && line.first(equals).trimmed() == QByteArrayView(key)) {
            out += body.first(start);
            entryInto(out);
            out += body.sliced(end);
            out += '\n';
            return out;
        }
        start = next;
    }
    if (topAtEnd) {
        out += body;
        out += '\n';
        entryInto(out);
    } else {
        out += body.first(top);
        entryInto(out);
        out += '\n';
        out += body.sliced(top);
    }
    out += '\n';
    return out;
}

// Qt's settings backend writes through QSaveFile without checking the last
// flush (on a full disk it commits a cut-off file and reports no error) and
// costs several syncs per write. So the file is written here: the new
// contents to a private file beside it, one fsync, a check of the size on
// disk, a rename over the old file and an fsync of the folder. Qt still
// reads it.
class SettingsDomain final : public DefaultsDomain {
public:
    explicit SettingsDomain(engine::LogSink& log) : log_(log) {}

    std::optional<QByteArray> readDocument(const QString& key) const override {
        prepare(fileName());
        lookForUnreadable(fileName());
        const QVariant value = QSettings().value(key);
        if (value.typeId() == QMetaType::QString) return value.toString().toUtf8();
        if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
        return std::nullopt;
    }
    bool contains(const QString& key) const override { return QSettings().contains(key); }
    QString unreadableFile() const override { return unreadable_.value(fileName()); }
    void writeDocument(const QString& key, const QByteArray& json) override { store(key, json); }
    void quarantine(const QString& key) override {
        const QSettings settings;
        if (!settings.contains(key)) return;
        const QVariant value = settings.value(key);
        if (value.typeId() == QMetaType::QString)
            store(key + QLatin1String(kRejectedSuffix), value.toString().toUtf8());
    }

private:
    // `value` is UTF-8 text.
    void store(const QString& key, const QByteArray& value) {
        QString reason;
        if (write(key, value, reason)) {
            setWriteError({});
            return;
        }
        log_.write(engine::LogSink::Level::error, "settings",
                   "save failed, the file keeps the settings saved before: " + reason.toStdString());
        setWriteError(QStringLiteral("The settings could not be saved: %1").arg(reason));
    }

    bool write(const QString& key, const QByteArray& value, QString& reason) {
        const QString file = fileName();
        prepare(file);
        const std::optional<QByteArray> target = linkTarget(QFile::encodeName(file), reason);
        if (!target) {
            reason = QStringLiteral("the settings file could not be read: ") + reason;
            return false;
        }
        const QByteArray& path = *target;
        if (const QString missing = missingLinkFolder(QFile::encodeName(file), path); !missing.isEmpty()) {
            reason = QStringLiteral("the settings file could not be read: ") + missing;
            return false;
        }
        if (path != QFile::encodeName(file)) prepare(QFile::decodeName(path));
        QByteArray contents;
        if (const auto now = seen(path); now && known_ && known_->path == path && known_->seen == *now) {
            contents = known_->contents;
        } else if (!readFile(path, contents, reason)) {
            reason = QStringLiteral("the settings file could not be read: ") + reason;
            return false;
        }
        known_.reset();
        bool unreadable = false;
        if (!keepUnreadableOnce(path, contents, unreadable, reason)) return false;
        QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());  // when it fails, the open below says why
        contents = withIniEntry(unreadable ? QByteArray() : contents, iniKey(key), iniValue(value));
        const QByteArray staged = path + kStagedSuffix;
        if (!writeNew(staged, contents, &path, reason)) return false;
        if (::rename(staged.constData(), path.constData()) != 0) {
            reason = systemError();
            ::unlink(staged.constData());
            return false;
        }
        if (!syncFolder(path, reason)) return false;
        // Kept, so the next write neither reads the file again nor asks Qt to parse it.
        if (const auto now = seen(path)) known_ = Known{path, std::move(contents), *now};
        return true;
    }

    // Qt's file for the current organisation and application names, asked
    // once per pair: each new QSettings parses a changed file again.
    QString fileName() const {
        const QString names = QCoreApplication::organizationName() + u'/' + QCoreApplication::applicationName();
        if (names != fileNames_) {
            fileNames_ = names;
            fileName_ = QSettings().fileName();
        }
        return fileName_;
    }

    // Once per file: copies an earlier run left behind are removed, by the
    // exact names this writer gives them; the user's own files stay.
    void prepare(const QString& file) const {
        if (prepared_.contains(file)) return;
        prepared_.insert(file);
        const QFileInfo info(file);
        QDir folder = info.absoluteDir();
        const QString staged = info.fileName() + QLatin1String(kStagedSuffix);
        const QString check = info.fileName() + QLatin1String(kCheckSuffix);
        const QStringList left = folder.entryList({info.fileName() + QStringLiteral(".velto-*")},
                                                  QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
        for (const QString& name : left) {
            const QStringView number = QStringView(name).mid(check.size());
            const bool ours = name == staged || (name.startsWith(check) && !number.isEmpty() &&
                                                 std::all_of(number.begin(), number.end(),
                                                             [](QChar c) { return c >= u'0' && c <= u'9'; }));
            if (ours) folder.remove(name);
        }
    }

    // Once per file: Qt takes a file it cannot open for no file at all, so
    // the settings would look like a first run's.
    void lookForUnreadable(const QString& file) const {
        if (unreadable_.contains(file)) return;
        QString reason;
        QByteArray contents;
        const std::optional<QByteArray> target = linkTarget(QFile::encodeName(file), reason);
        if (target) reason = missingLinkFolder(QFile::encodeName(file), *target);
        const bool read = target && reason.isEmpty() && readFile(*target, contents, reason);
        unreadable_.insert(file, read ? QString() : QStringLiteral("%1: %2").arg(file, reason));
    }

    // A file the backend cannot parse is kept once, before the first write
    // replaces it (`unreadable` then says the write starts afresh); the file
    // is looked at once per run.
    bool keepUnreadableOnce(const QByteArray& path, const QByteArray& contents, bool& unreadable, QString& reason) {
        if (checked_.contains(path)) return true;
        if (!contents.isEmpty()) {
            const std::optional<bool> readable = parses(path, contents, reason);
            if (!readable) return false;
            const QByteArray rejected = path + kRejectedSuffix;
            unreadable = !*readable;
            if (unreadable && !writeNew(rejected, contents, &rejected, reason)) {
                reason = QStringLiteral("the unreadable settings file could not be kept: ") + reason;
                return false;
            }
        }
        checked_.insert(path);
        return true;
    }

    // Whether the backend reads `contents` without a format error, parsed
    // from a private copy under a name of its own (Qt answers from its cache
    // for a name it has read or written before); none when no copy could be made.
    std::optional<bool> parses(const QByteArray& path, const QByteArray& contents, QString& reason) {
        const QByteArray check = path + kCheckSuffix + QByteArray::number(++checks_);
        if (!writeNew(check, contents, nullptr, reason)) return std::nullopt;
        QSettings::Status status;
        {
            const QSettings read(QFile::decodeName(check), QSettings::IniFormat);
            read.allKeys();
            status = read.status();  // known only once something was read
        }
        ::unlink(check.constData());
        return status != QSettings::FormatError;
    }

    // The file as this writer last left it.
    struct Known {
        QByteArray path;
        QByteArray contents;
        Seen seen;
    };

    engine::LogSink& log_;
    unsigned checks_ = 0;
    mutable QSet<QString> prepared_;
    mutable QHash<QString, QString> unreadable_;  // by file: why it could not be read, or empty
    QSet<QByteArray> checked_;
    std::optional<Known> known_;
    mutable QString fileNames_;
    mutable QString fileName_;
};

}  // namespace

void DefaultsDomain::setWriteError(const QString& reason) {
    if (writeError_ == reason) return;
    writeError_ = reason;
    emit writeErrorChanged();
}

std::unique_ptr<DefaultsDomain> DefaultsDomain::native(engine::LogSink& log) {
    return std::make_unique<SettingsDomain>(log);
}

DefaultsDomain& DefaultsDomain::standard() {
    static SettingsDomain domain(engine::LogSink::system());
    return domain;
}

}  // namespace velto
