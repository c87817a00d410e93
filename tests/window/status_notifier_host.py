#!/usr/bin/python3
"""A small StatusNotifier watcher and host, on the session bus that DBUS_SESSION_BUS_ADDRESS names,
as KDE Plasma's panel or GNOME's AppIndicator extension provide one.

  status_notifier_host.py watch         be the watcher and its host until ended (SIGTERM)
  status_notifier_host.py items         the registered items, one a line
  status_notifier_host.py describe      the first item's Id, Status, tip title and icon sizes
  status_notifier_host.py activate      what a host sends on a left click on the first item
  status_notifier_host.py context-menu  what a host sends on a right click on the first item
  status_notifier_host.py tooltip       the first item's tip: its title, then its text
  status_notifier_host.py menu          the labels of the first item's menu (its Menu), one a line
  status_notifier_host.py choose LABEL  what a host sends when that entry of the menu is chosen
"""
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

# dbus-python leaves properties out of its introspection; Qt reads them only if they are listed.
INTROSPECTION = f"""<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="{dbus.PROPERTIES_IFACE}">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{{sv}}" direction="out"/></method>
  </interface>
  <interface name="{dbus.INTROSPECTABLE_IFACE}">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    """Keeps the list of items; an item goes when its bus connection does."""

    def __init__(self, bus):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.items = []
        bus.add_signal_receiver(self.name_owner_changed, "NameOwnerChanged", dbus.BUS_DAEMON_IFACE,
                                dbus.BUS_DAEMON_NAME, dbus.BUS_DAEMON_PATH)
        self.name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
        print("watching", flush=True)

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The argument is a bus name (then the item is at the usual path) or an object path of
        # the caller.
        item = sender + service if service.startswith("/") else service + ITEM_PATH
        if item not in self.items:
            self.items.append(item)
            self.StatusNotifierItemRegistered(item)
            self.show(item)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != WATCHER:
            raise dbus.exceptions.DBusException("no such interface: " + interface,
                                                name="org.freedesktop.DBus.Error.UnknownInterface")
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),  # the host is this program
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    def name_owner_changed(self, name, old_owner, new_owner):
        if new_owner:
            return
        for item in [item for item in self.items if item.split("/", 1)[0] == name]:
            self.items.remove(item)
            self.StatusNotifierItemUnregistered(item)
            print("unregistered", item, flush=True)

    def show(self, item):
        # What a host does with a new item: read its properties to draw it.
        service, path = item.split("/", 1)
        def shown(properties):
            print("registered", item, describe(properties), flush=True)
        def failed(error):
            print("registered", item, "unreadable:", error, flush=True)
        self.bus.get_object(service, "/" + path).GetAll(
            ITEM, dbus_interface=dbus.PROPERTIES_IFACE, reply_handler=shown, error_handler=failed)


def describe(properties):
    tip = properties.get("ToolTip")
    icons = properties.get("IconPixmap", [])
    return "id={} status={} tip={} icons={}".format(
        properties.get("Id", ""), properties.get("Status", ""), tip[2] if tip else "",
        ",".join(f"{width}x{height}" for width, height, _ in icons) or "none")


def first_item(bus):
    items = list(bus.get_object(WATCHER, WATCHER_PATH).Get(
        WATCHER, "RegisteredStatusNotifierItems", dbus_interface=dbus.PROPERTIES_IFACE))
    if not items:
        sys.exit("no item registered")
    # "service/path", or "service@/path" as GNOME's AppIndicator extension lists them.
    service, path = items[0].split("/", 1)
    return bus.get_object(service.rstrip("@"), "/" + path)


def menu_entries(bus):
    """The first item's menu as (id, label) pairs, in their order."""
    item = first_item(bus)
    path = item.Get(ITEM, "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = bus.get_object(item.bus_name, path)
    _, (_, _, children) = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"),
                                         dbus_interface=MENU)
    entries = []
    for child in children:
        entry_id, properties, _ = child
        if properties.get("visible", True) and properties.get("type", "standard") != "separator":
            entries.append((entry_id, str(properties.get("label", ""))))
    return menu, entries


def main(command, *arguments):
    if command == "watch":
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        bus = dbus.SessionBus()
        loop = GLib.MainLoop()
        watcher = Watcher(bus)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
        loop.run()
        del watcher
        return
    bus = dbus.SessionBus()
    if command == "items":
        try:
            items = bus.get_object(WATCHER, WATCHER_PATH).Get(
                WATCHER, "RegisteredStatusNotifierItems", dbus_interface=dbus.PROPERTIES_IFACE)
        except dbus.exceptions.DBusException:
            sys.exit("no watcher")
        for item in items:
            print(item)
    elif command == "describe":
        print(describe(first_item(bus).GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)))
    elif command == "activate":
        first_item(bus).Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    elif command == "context-menu":
        first_item(bus).ContextMenu(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM)
    elif command == "tooltip":
        _, _, title, text = first_item(bus).Get(ITEM, "ToolTip",
                                                dbus_interface=dbus.PROPERTIES_IFACE)
        print(title)
        if text:
            print(text)
    elif command == "menu":
        for _, label in menu_entries(bus)[1]:
            print(label)
    elif command == "choose" and len(arguments) == 1:
        menu, entries = menu_entries(bus)
        chosen = [entry_id for entry_id, label in entries if label == arguments[0]]
        if not chosen:
            sys.exit(f"no entry {arguments[0]!r} in the menu: {[label for _, label in entries]}")
        menu.Event(dbus.Int32(chosen[0]), "clicked", dbus.Int32(0, variant_level=1),
                   dbus.UInt32(0), dbus_interface=MENU)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(*(sys.argv[1:] or [""]))
