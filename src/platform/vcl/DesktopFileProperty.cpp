/*
 * Writes the desktop id straight to the X server over Qt's own xcb connection, as a UTF-8 property
 * on the native window. The two atoms are looked up first, each with a blocking round trip.
 */
#include "platform/vcl/DesktopFileProperty.h"

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QThread>
#include <QWidget>
#include <cassert>
#include <cstdlib>
#include <memory>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // The 0 means the atom is created if the server does not know it yet.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    // xcb allocates the reply with malloc and leaves it to the caller, hence free as the deleter.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

void SetDesktopFileProperty(QWidget& window, const QString& desktopId) {
    assert(QThread::currentThread() == qGuiApp->thread() && "called off the GUI thread");
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t property = Atom(connection, "_KDE_NET_WM_DESKTOP_FILE");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    // No atom only when the connection to the server is gone, which Qt reports and ends on.
    if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) {
        return;
    }
    const QByteArray value = desktopId.toUtf8();
    // In format 8 the length counts bytes, so it is the size of the UTF-8 text, not of the
    // QString.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), property, utf8, 8,
                        static_cast<uint32_t>(value.size()), value.constData());
    // xcb only buffers requests; the flush sends this one now.
    xcb_flush(connection);
}
