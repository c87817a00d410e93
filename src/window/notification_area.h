#pragma once

// Whether the desktop has a notification area (tray) for the program's icon.
//
// Qt shows a tray icon as a StatusNotifier item when a StatusNotifier host (KDE Plasma, GNOME with
// the AppIndicator extension, ...) is registered on the session bus at the moment the program makes
// its first tray icon, and otherwise through the X11 tray protocol (XEmbed); it keeps to that
// choice for the whole run. So the first time this finds either kind of tray, it settles on the one
// Qt will take, and from then on asks only about that one: a tray of the other kind would not show
// the icon. The caller makes its tray icon right when this first says yes, and never asks Qt itself
// before (that would fix Qt's choice early, while there may be no tray yet).

namespace quillmere {

bool notificationAreaAvailable();

}  // namespace quillmere
