#pragma once

#include <QWidget>

// The window system as the program meets it: whether there is a display at all, and what the window
// and the tray toggle ask of it beyond Qt's own widget calls. On X11 these are the EWMH window
// states; where the desktop has no equivalent (offscreen, Wayland) they do nothing.

namespace quillmere {

// Whether the window runs on a display at all. Not on the offscreen platform (the window's tests):
// there nothing ever shows a window or a tray icon.
bool hasDisplay();

// Whether the desktop lists the window among the running programs the user can switch between
// (taskbar and pager). On X11: the _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER states.
void setListedInTaskList(QWidget& window, bool listed);

// Keeps the window above ordinary windows from now on, leaving its place and size as they are,
// and brings it to the front.
void makeTopmost(QWidget& window);

// Raises the shown window and gives it the keyboard focus, as the user asked for it through another
// program (a second start, the tray icon). On X11 the request says so (the source indication of a
// pager, with no time of its own), which focus-stealing prevention lets through: the program's own
// last event time may be older than the window manager's last change of focus.
void bringToFront(QWidget& window);

// Asks for a title bar without buttons (no window menu, minimize or maximize box) and keeps the
// functions Qt asked for, which leave out closing. On X11 Qt only fills in the functions of the
// Motif hints, which many window managers do not read for their buttons, so the decorations are
// given too. Qt writes the hints anew when the window's flags change: call it after that.
void askForTitleBarWithoutButtons(QWidget& window);

// Whether a system tray (the X11 tray protocol, XEmbed) runs on the program's X screen; false where
// the program does not run on X11.
bool hasX11SystemTray();

}  // namespace quillmere
