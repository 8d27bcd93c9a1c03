// The user-defaults domain: QSettings in its native format under the app's
// organisation and name, one JSON document per key, flushed on every write.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace velto {

class UserDefaults {
public:
    // The JSON text stored under `key`; none when absent or not a string.
    static std::optional<QByteArray> readDocument(const QString& key);
    // True when something is stored under `key`, whatever its type.
    static bool contains(const QString& key);
    static void writeDocument(const QString& key, const QByteArray& json);
    // Keeps what is stored under `key` as `key` + ".rejected", replacing an
    // older copy; used once before a document that cannot be read is overwritten.
    static void quarantine(const QString& key);
};

}  // namespace velto
