#include "toolkit/DesktopWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* Connection, const char* Name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(Connection, 0, std::uint16_t(std::strlen(Name)), Name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(Connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t RootWindow(xcb_connection_t* Connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(Connection)).data->root;
}

// How long after an activation the window is looked at for the focus.
constexpr int ActivationSettleMs = 500;

// The X server time in a startup notification id ("..._TIME1234"); 0
// (the current time) when it has none.
std::uint32_t StartupTime(const QByteArray& Id) {
    const int at = Id.lastIndexOf("_TIME");
    bool ok = false;
    const std::uint32_t time = at < 0 ? 0 : Id.mid(at + 5).toUInt(&ok);
    return ok ? time : 0;
}

} // namespace

void ClearWindowManagerStates(QWidget& Window) {
    xcb_connection_t* connection = X11Connection();
    if (!connection || !Window.testAttribute(Qt::WA_WState_Created))
        return;
    const auto window = xcb_window_t(Window.internalWinId());
    const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE)
        return;
    if (!Window.isVisible()) {
        xcb_delete_property(connection, window, state);
        xcb_flush(connection);
        return;
    }
    // _NET_WM_STATE_REMOVE, sent to the root window as the window manager
    // expects it. Iconic is undone by showing and activating, not here.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = 0;
    message.data.data32[1] = Atom(connection, "_NET_WM_STATE_SHADED");
    message.data.data32[3] = 1; // from an application
    xcb_send_event(connection, 0, RootWindow(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
}

void ActivateFromOutside(QWidget& Window, const QByteArray& Token) {
    Window.setWindowState(Window.windowState() & ~Qt::WindowMinimized);
    Window.show();
    Window.raise();
    xcb_connection_t* connection = X11Connection();
    if (connection && Window.testAttribute(Qt::WA_WState_Created)) {
        // The user asked for this window by starting the program again: the
        // request is made as a task list makes it (source 2), which the
        // window manager's focus stealing prevention lets through.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = xcb_window_t(Window.internalWinId());
        message.type = Atom(connection, "_NET_ACTIVE_WINDOW");
        message.data.data32[0] = 2;
        message.data.data32[1] = StartupTime(Token);
        xcb_send_event(connection, 0, RootWindow(connection),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection);
    } else {
        // Qt's Wayland plugin hands this token to the compositor with the
        // next activation request.
        if (!Token.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
            qputenv("XDG_ACTIVATION_TOKEN", Token);
        Window.activateWindow();
    }
    QTimer::singleShot(ActivationSettleMs, &Window, [&Window] {
        if (!Window.isActiveWindow())
            QApplication::alert(&Window);
    });
}
