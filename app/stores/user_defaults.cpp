#include "user_defaults.h"

#include <QSettings>

namespace velto {

std::optional<QByteArray> UserDefaults::readDocument(const QString& key) {
    const QVariant value = QSettings().value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toUtf8();
}

bool UserDefaults::contains(const QString& key) { return QSettings().contains(key); }

void UserDefaults::writeDocument(const QString& key, const QByteArray& json) {
    QSettings settings;
    settings.setValue(key, QString::fromUtf8(json));
    settings.sync();
}

void UserDefaults::quarantine(const QString& key) {
    QSettings settings;
    if (!settings.contains(key)) return;
    settings.setValue(key + QStringLiteral(".rejected"), settings.value(key));
    settings.sync();
}

}  // namespace velto
