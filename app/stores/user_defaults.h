// The user-defaults domain: QSettings in its native format under the app's
// organisation and name, one JSON document per key, flushed on every write
// so nothing waits for quit.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velto {

class DefaultsDomain {
public:
    virtual ~DefaultsDomain() = default;
    // The JSON text stored under `key`; none when absent or not a text.
    virtual std::optional<QByteArray> readDocument(const QString& key) const = 0;
    // True when anything is stored under `key`, whatever its type.
    virtual bool contains(const QString& key) const = 0;
    virtual void writeDocument(const QString& key, const QByteArray& json) = 0;
    // Keeps what is stored under `key` as `key` + ".rejected", replacing an
    // older copy; done once before a document that cannot be read is overwritten.
    virtual void quarantine(const QString& key) = 0;

    // The application's standard domain.
    static DefaultsDomain& standard();
};

}  // namespace velto
