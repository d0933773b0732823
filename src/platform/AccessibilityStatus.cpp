/*
 * Keeps a local copy of two desktop switches by reading them over D-Bus and following their change
 * signals. Full reads, change signals and a new owner of the service all feed Take, which updates
 * the copy and decides whether to emit Changed. Replies arrive through the event loop, so right
 * after construction both switches still read false. JoinAccessibilityBusAlways has to run before
 * an AccessibilityStatus is made, because the constructor copies the flag it leaves behind.
 */
#include "platform/AccessibilityStatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QThread>

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr char alwaysOnVariable[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";

// Whether the user's environment asked for the bridge always on; written once, before the
// application object is made and any other thread starts.
bool alwaysOnByUser = false;

}  // namespace

// The test comes before the write, since a variable set here would otherwise pass for the user's
// own; for the same reason, call this once per process. A variable that is set but empty still
// counts as the user's.
void JoinAccessibilityBusAlways() {
    alwaysOnByUser = qEnvironmentVariableIsSet(alwaysOnVariable);
    if (!alwaysOnByUser) {
        qputenv(alwaysOnVariable, "1");
    }
}

AccessibilityStatus::AccessibilityStatus(QObject* parent)
    : QObject(parent), alwaysOn_(alwaysOnByUser) {
    Q_ASSERT(QThread::currentThread() == thread());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;  // no desktop session: nothing listens
    }
    // Subscribing before the first Read leaves no gap in which a switch could change unnoticed.
    bus.connect(busService, busPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
    // The launcher that owns the switches may come, or come back, later.
    auto* launcher =
        new QDBusServiceWatcher(busService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(launcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        // Values from the previous owner no longer hold. If nobody answers the Read, both switches
        // stay false.
        Take(
            {{QStringLiteral("IsEnabled"), false}, {QStringLiteral("ScreenReaderEnabled"), false}});
        Read();
    });
    Read();
}

void AccessibilityStatus::Read() {
    QDBusMessage get =
        QDBusMessage::createMethodCall(busService, busPath, propertiesInterface, "GetAll");
    get << statusInterface;
    auto* reply = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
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
    if (interface != statusInterface) {
        return;
    }
    Take(changed);
    if (!invalidated.isEmpty()) {
        Read();
    }
}

void AccessibilityStatus::Take(const QVariantMap& properties) {
    const bool before = Listening();
    // A key absent from the map keeps its present value, so a partial change is enough.
    enabled_ = properties.value(QStringLiteral("IsEnabled"), enabled_).toBool();
    screenReader_ = properties.value(QStringLiteral("ScreenReaderEnabled"), screenReader_).toBool();
    if (Listening() != before) {
        emit Changed();
    }
}
