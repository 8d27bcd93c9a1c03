// The user-defaults domain: QSettings in its native format under the app's
// organisation and name, one JSON document per key. Each write replaces the
// file whole and is on the disk when it returns (one fsync of the file, one
// of its folder), so nothing waits for quit; the file and every copy of it
// are private to the user.
//
// A write that cannot reach the disk (a full disk, a folder that cannot be
// written) leaves the file as it was, logs the failure and shows it, in the
// system's words, in writeError() until a write works; so does a file that
// is there but cannot be read, which is never replaced. A file the settings
// backend cannot parse is kept once as "<file>.rejected" before the first
// write replaces it; copies left by a run killed mid-write are removed when
// the file is first used. A linked file stays a link: the write replaces the
// file it leads to.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velto::engine {
class LogSink;
}

namespace velto {

class DefaultsDomain : public QObject {
    Q_OBJECT
public:
    // The JSON text stored under `key`; none when absent or not a text.
    virtual std::optional<QByteArray> readDocument(const QString& key) const = 0;
    // True when anything is stored under `key`, whatever its type.
    virtual bool contains(const QString& key) const = 0;
    virtual void writeDocument(const QString& key, const QByteArray& json) = 0;
    // Keeps what is stored under `key` as `key` + ".rejected", replacing an
    // older copy; done once before a document that cannot be read is overwritten.
    virtual void quarantine(const QString& key) = 0;

    // A settings file that is there but could not be read when the settings
    // were first asked for: its path and the system's reason, for the user;
    // empty when it was read or there is none. Such a file is never replaced.
    virtual QString unreadableFile() const { return {}; }

    // Why the last write did not reach the disk, for the user; empty once one did.
    const QString& writeError() const { return writeError_; }

    // The application's standard domain.
    static DefaultsDomain& standard();
    // The native file under the current organisation and application names, logging to `log`.
    static std::unique_ptr<DefaultsDomain> native(engine::LogSink& log);

signals:
    void writeErrorChanged();

protected:
    void setWriteError(const QString& reason);

private:
    QString writeError_;
};

}  // namespace velto
