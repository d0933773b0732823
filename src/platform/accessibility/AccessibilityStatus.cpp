/*
 * Mirrors the desktop's accessibility switches in two flags and tells listeners when the combined
 * answer flips. The constructor subscribes to changes, watches for the service's owner and then
 * asks for the current values; without a session bus it does none of this, and Listening stays at
 * what the user's environment said. The answers come back asynchronously, into Take.
 */
#include "platform/accessibility/AccessibilityStatus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>

#include "platform/vcl/PlatformChoice.h"

namespace {

const QString BusService = QStringLiteral("org.a11y.Bus");
const QString BusPath = QStringLiteral("/org/a11y/bus");
const QString StatusInterface = QStringLiteral("org.a11y.Status");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

}  // namespace

AccessibilityStatus::AccessibilityStatus(QObject* parent)
    : QObject(parent), alwaysOn_(AccessibilityBridgeOnByUser()) {
    Q_ASSERT(QCoreApplication::instance() != nullptr &&
             QThread::currentThread() == QCoreApplication::instance()->thread());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;  // no desktop session: nothing listens
    }
    bus.connect(BusService, BusPath, PropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
    // The launcher that owns the switches may come, or come back, later.
    auto* launcher =
        new QDBusServiceWatcher(BusService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // A change of owner may emit Changed twice: once as the flags drop to false, and again if the
    // new owner's reply sets one.
    connect(launcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        Take(
            {{QStringLiteral("IsEnabled"), false}, {QStringLiteral("ScreenReaderEnabled"), false}});
        Read();
    });
    Read();
}

void AccessibilityStatus::Read() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(BusService, BusPath, PropertiesInterface, "GetAll");
    get << StatusInterface;
    auto* reply = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        // Each Read makes its own watcher, which would otherwise stay until this object is
        // destroyed.
        call->deleteLater();
        // No launcher answers where the desktop has no accessibility bus: nothing listens.
        const QDBusPendingReply<QVariantMap> properties = *call;
        if (properties.isValid()) {
            Take(properties.value());
        }
    });
}

void AccessibilityStatus::PropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList& invalidated) {
    if (interface != StatusInterface) {
        return;
    }
    Take(changed);
    // Invalidated properties arrive by name only, so their values have to be fetched.
    if (!invalidated.isEmpty()) {
        Read();
    }
}

void AccessibilityStatus::Take(const QVariantMap& properties) {
    // Only a flip of the combined answer is told: if IsEnabled is already true,
    // ScreenReaderEnabled turning true emits nothing. With alwaysOn_ set, Changed is never
    // emitted.
    const bool before = Listening();
    enabled_ = properties.value(QStringLiteral("IsEnabled"), enabled_).toBool();
    screenReader_ = properties.value(QStringLiteral("ScreenReaderEnabled"), screenReader_).toBool();
    if (Listening() != before) {
        emit Changed();
    }
}
