#include "user_defaults.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "velto/engine/log_sink.h"

namespace velto {

namespace {

constexpr auto kStagedSuffix = ".velto-new";
constexpr auto kRejectedSuffix = ".rejected";

QVariantMap contentsOf(const QSettings& settings) {
    QVariantMap out;
    for (const QString& key : settings.allKeys()) out.insert(key, settings.value(key));
    return out;
}

// Qt's settings backend writes through QSaveFile without checking the last
// flush: on a full disk it commits a cut-off file and reports no error. So
// every write is read back, and a complete copy is written first to take the
// file's place when Qt's own write comes out short.
class SettingsDomain final : public DefaultsDomain {
public:
    explicit SettingsDomain(engine::LogSink& log) : log_(log) {}

    std::optional<QByteArray> readDocument(const QString& key) const override {
        const QVariant value = QSettings().value(key);
        if (value.typeId() == QMetaType::QString) return value.toString().toUtf8();
        if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
        return std::nullopt;
    }
    bool contains(const QString& key) const override { return QSettings().contains(key); }
    void writeDocument(const QString& key, const QByteArray& json) override { store(key, QString::fromUtf8(json)); }
    void quarantine(const QString& key) override {
        const QSettings settings;
        if (!settings.contains(key)) return;
        store(key + QLatin1String(kRejectedSuffix), settings.value(key));
    }

private:
    void store(const QString& key, const QVariant& value) {
        QString reason;
        if (write(key, value, reason)) {
            setWriteError({});
            return;
        }
        log_.write(engine::LogSink::Level::error, "settings",
                   "save failed, the file keeps the settings saved before: " + reason.toStdString());
        setWriteError(QStringLiteral("The settings could not be saved: %1").arg(reason));
    }

    bool write(const QString& key, const QVariant& value, QString& reason) {
        QSettings live;
        const QString file = live.fileName();
        if (!keepUnreadableOnce(live, reason)) return false;
        QVariantMap expected = contentsOf(live);
        expected.insert(key, value);

        const QString staged = file + QLatin1String(kStagedSuffix);
        QFile::remove(staged);
        {
            QSettings copy(staged, QSettings::IniFormat);
            copy.clear();  // Qt may still hold an earlier copy under this name
            for (auto it = expected.cbegin(); it != expected.cend(); ++it) copy.setValue(it.key(), it.value());
            copy.sync();
        }
        if (!holds(staged, expected)) {
            QFile::remove(staged);
            reason = failureReason(file);
            return false;
        }
        live.setValue(key, value);
        live.sync();
        if (live.status() != QSettings::NoError || !holds(file, expected)) {
            // Qt's write came out short: the complete copy takes its place.
            if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(file).constData()) != 0) {
                QFile::remove(staged);
                reason = failureReason(file);
                return false;
            }
        } else {
            QFile::remove(staged);
        }
        // The file holds the user's dictionary and modes: private to the user.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    // What the file on disk holds, parsed afresh: under a name of its own, as
    // Qt answers from its cache for a name it has read or written before.
    // AccessError when there is no such file.
    QSettings::Status parse(const QString& file, QVariantMap& contents) {
        const QString check = file + QStringLiteral(".velto-check-%1").arg(++checks_);
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(check).constData()) != 0)
            return QSettings::AccessError;
        QSettings::Status status;
        {
            const QSettings read(check, QSettings::IniFormat);
            contents = contentsOf(read);
            status = read.status();  // known only once something was read
        }
        QFile::remove(check);
        return status;
    }

    // Whether the file on disk holds exactly `expected`.
    bool holds(const QString& file, const QVariantMap& expected) {
        QVariantMap contents;
        return parse(file, contents) == QSettings::NoError && contents == expected;
    }

    // A file the backend cannot parse is kept once, before the first write replaces it.
    bool keepUnreadableOnce(const QSettings& live, QString& reason) {
        if (rejectedKept_) return true;
        const QString file = live.fileName();
        QVariantMap ignored;
        if (parse(file, ignored) != QSettings::FormatError) return true;
        const QString rejected = file + QLatin1String(kRejectedSuffix);
        QFile::remove(rejected);
        if (!QFile::copy(file, rejected)) {
            reason = QStringLiteral("the unreadable settings file could not be kept");
            return false;
        }
        QFile::setPermissions(rejected, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        rejectedKept_ = true;
        return true;
    }

    static QString failureReason(const QString& file) {
        struct statvfs vfs {};
        const QByteArray dir = QFile::encodeName(QFileInfo(file).absolutePath());
        if (::statvfs(dir.constData(), &vfs) == 0 && vfs.f_bavail * vfs.f_frsize < kRoomNeeded)
            return QString::fromLocal8Bit(std::strerror(ENOSPC));
        return QStringLiteral("the file could not be written in full");
    }
    static constexpr unsigned long long kRoomNeeded = 1 << 20;

    engine::LogSink& log_;
    unsigned checks_ = 0;
    bool rejectedKept_ = false;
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
