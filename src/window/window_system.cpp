#include "window/window_system.h"

#include <QGuiApplication>
#include <QList>
#include <QWindow>

#if __has_include(<xcb/xcb.h>) && QT_CONFIG(xcb)
#define QUILLMERE_HAVE_XCB 1
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#endif

namespace quillmere {

#ifdef QUILLMERE_HAVE_XCB
namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The X connection Qt uses, or null when the program does not run on X11.
xcb_connection_t* x11Connection() {
    if (!qGuiApp) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    return screens.rem > 0 ? screens.data->root : xcb_window_t{XCB_WINDOW_NONE};
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The one-window property `property` of `window`, or none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window,
                            xcb_atom_t property) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// An EWMH window manager is running: it, not the client, keeps _NET_WM_STATE of mapped windows.
bool windowManagerKeepsStates(xcb_connection_t* connection, xcb_window_t root) {
    const xcb_atom_t check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t child = windowProperty(connection, root, check);
    return child != XCB_WINDOW_NONE && windowProperty(connection, child, check) == child;
}

QList<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    QList<xcb_atom_t> atoms;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024),
        nullptr));
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i) atoms.append(data[i]);
    }
    return atoms;
}

}  // namespace
#endif

bool hasDisplay() {
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

void setListedInTaskList(QWidget& window, bool listed) {
#ifdef QUILLMERE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection) return;
    // Before the first show there is no native window yet; the state has to sit on it when
    // it is mapped, and Qt keeps states it finds there.
    window.winId();
    // Qt re-creates the X window behind the same QWindow when the stays-on-top hint changes, and
    // only the QWindow knows the new one.
    const auto id = static_cast<xcb_window_t>(window.windowHandle()->winId());
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t skip[] = {atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                               atom(connection, "_NET_WM_STATE_SKIP_PAGER")};

    if (window.isVisible() && windowManagerKeepsStates(connection, root)) {
        // A mapped window asks the window manager (EWMH: 0 remove, 1 add; source 1 = application).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = netWmState;
        event.data.data32[0] = listed ? 0 : 1;
        event.data.data32[1] = skip[0];
        event.data.data32[2] = skip[1];
        event.data.data32[3] = 1;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        // Withdrawn, or nobody else manages the property: it is ours to write.
        QList<xcb_atom_t> states = atomList(connection, id, netWmState);
        for (const xcb_atom_t state : skip) {
            states.removeAll(state);
            if (!listed) states.append(state);
        }
        if (states.isEmpty()) {
            xcb_delete_property(connection, id, netWmState);
        } else {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM,
                                32, static_cast<uint32_t>(states.size()), states.constData());
        }
    }
    xcb_flush(connection);
#else
    Q_UNUSED(window);
    Q_UNUSED(listed);
#endif
}

void makeTopmost(QWidget& window) {
    // Qt turns the hint into _NET_WM_STATE_ABOVE (or its platform's equivalent), now and at every
    // later map. setWindowFlags() would re-create the native window, so tell the existing one.
    if (!window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        window.overrideWindowFlags(window.windowFlags() | Qt::WindowStaysOnTopHint);
        if (QWindow* handle = window.windowHandle()) handle->setFlags(window.windowFlags());
        askForTitleBarWithoutButtons(window);
    }
    bringToFront(window);
}

void bringToFront(QWidget& window) {
    window.raise();
#ifdef QUILLMERE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    const xcb_window_t root = connection ? rootWindow(connection) : xcb_window_t{XCB_WINDOW_NONE};
    if (root != XCB_WINDOW_NONE && windowManagerKeepsStates(connection, root)) {
        // EWMH _NET_ACTIVE_WINDOW: source 2 (a pager, acting for the user), time 0 (now).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window.windowHandle()->winId());
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
        return;
    }
#endif
    window.activateWindow();
}

void askForTitleBarWithoutButtons(QWidget& window) {
#ifdef QUILLMERE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection) return;
    window.winId();
    const auto id = static_cast<xcb_window_t>(window.windowHandle()->winId());
    const xcb_atom_t property = atom(connection, "_MOTIF_WM_HINTS");
    // Flags, functions, decorations, input mode, status (the Motif window manager's hints).
    enum : uint32_t { kFunctionsGiven = 1, kDecorationsGiven = 2 };
    enum : uint32_t { kFunctionMove = 4, kDecorationBorder = 2, kDecorationTitle = 8 };
    uint32_t hints[5] = {kFunctionsGiven, kFunctionMove, 0, 0, 0};
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, property, property, 0, 5), nullptr));
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 20)
        std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
    hints[0] |= kDecorationsGiven;
    hints[2] = kDecorationBorder | kDecorationTitle;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, property, property, 32, 5, hints);
    xcb_flush(connection);
#else
    Q_UNUSED(window);
#endif
}

bool hasX11SystemTray() {
#ifdef QUILLMERE_HAVE_XCB
    xcb_connection_t* connection = x11Connection();
    if (!connection) return false;
    // The tray host owns the selection _NET_SYSTEM_TRAY_S<screen> while it runs.
    const Reply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, atom(connection, "_NET_SYSTEM_TRAY_S0")),
        nullptr));
    return reply && reply->owner != XCB_WINDOW_NONE;
#else
    return false;
#endif
}

}  // namespace quillmere
