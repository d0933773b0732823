/*
 * Chooses the Qt platform from a snapshot of the environment and switches the accessibility bridge
 * on through it. The choice depends on its argument alone, so any session can be passed in.
 */
#include "platform/vcl/PlatformChoice.h"

#include <QStringList>
#include <QtGlobal>

SessionEnvironment CurrentSession() {
    return {qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("XDG_SESSION_TYPE"),
            qEnvironmentVariable("XDG_CURRENT_DESKTOP"), qEnvironmentVariable("DISPLAY")};
}

QString PreferredPlatform(const SessionEnvironment& session) {
    // The variable holds a colon-separated list: "ubuntu:GNOME" yields "ubuntu" and "GNOME", and
    // the second matches.
    const bool gnome = session.currentDesktop.split(QLatin1Char(':'))
                           .contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
    if (session.qtPlatform.isEmpty() && session.sessionType == QStringLiteral("wayland") && gnome &&
        !session.display.isEmpty()) {
        return QStringLiteral("xcb;wayland");
    }
    return {};
}

namespace {

constexpr char AlwaysOnVariable[] = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
// Written once, before the application object is made and any other thread starts.
bool alwaysOnByUser = false;

}  // namespace

void JoinAccessibilityBusAlways() {
    // Read before the write below, which would otherwise pass for the user's own setting. Any
    // value counts, even an empty one.
    alwaysOnByUser = qEnvironmentVariableIsSet(AlwaysOnVariable);
    if (!alwaysOnByUser) {
        qputenv(AlwaysOnVariable, "1");
    }
}

bool AccessibilityBridgeOnByUser() {
    return alwaysOnByUser;
}
