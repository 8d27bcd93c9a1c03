#include "user_defaults.h"

#include <QFile>
#include <QSettings>

namespace velto {

namespace {

class SettingsDomain final : public DefaultsDomain {
public:
    std::optional<QByteArray> readDocument(const QString& key) const override {
        const QVariant value = QSettings().value(key);
        if (value.typeId() == QMetaType::QString) return value.toString().toUtf8();
        if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
        return std::nullopt;
    }
    bool contains(const QString& key) const override { return QSettings().contains(key); }
    void writeDocument(const QString& key, const QByteArray& json) override {
        QSettings settings;
        settings.setValue(key, QString::fromUtf8(json));
        sync(settings);
    }
    void quarantine(const QString& key) override {
        QSettings settings;
        if (!settings.contains(key)) return;
        settings.setValue(key + QStringLiteral(".rejected"), settings.value(key));
        sync(settings);
    }

private:
    static void sync(QSettings& settings) {
        settings.sync();
        // The file holds the user's dictionary and modes: private to the user.
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

}  // namespace

DefaultsDomain& DefaultsDomain::standard() {
    static SettingsDomain domain;
    return domain;
}

}  // namespace velto
