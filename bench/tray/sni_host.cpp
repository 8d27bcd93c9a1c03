// A stand-in StatusNotifierItem watcher and host for the tray bench: it
// accepts every item and, like a panel, fetches the pixmaps on every new
// icon. Run on a private session bus (dbus-run-session).
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>

#include <cstdio>

class Watcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    explicit Watcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) { items_ << service; }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QStringList items_;
};

class Host : public QObject {
    Q_OBJECT
public slots:
    void newIcon(const QDBusMessage& signal) {
        auto get =
            QDBusMessage::createMethodCall(signal.service(), signal.path(), "org.freedesktop.DBus.Properties", "Get");
        get << QString("org.kde.StatusNotifierItem") << QString("IconPixmap");
        QDBusConnection::sessionBus().asyncCall(get);
        if (++fetched % 30 == 0) std::fprintf(stderr, "sni host: %d icons fetched\n", fetched);
    }

private:
    int fetched = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto bus = QDBusConnection::sessionBus();
    QObject root;
    new Watcher(&root);
    Host host;
    if (!bus.registerObject("/StatusNotifierWatcher", &root) || !bus.registerService("org.kde.StatusNotifierWatcher")) {
        std::fprintf(stderr, "sni host: cannot register on the session bus\n");
        return 1;
    }
    bus.connect(QString(), QString(), "org.kde.StatusNotifierItem", "NewIcon", &host, SLOT(newIcon(QDBusMessage)));
    return app.exec();
}

#include "sni_host.moc"
