#!/usr/bin/python3
"""What the GNOME Shell test asks of the shell (through org.gnome.Shell.Eval, which needs
--unsafe-mode) and of the AT-SPI tree, on the session bus that DBUS_SESSION_BUS_ADDRESS names.

  gnome_shell.py eval SCRIPT        runs SCRIPT in the shell, prints its result; fails if it fails
  gnome_shell.py window TITLE       the state of the window called TITLE as words (hidden if none)
  gnome_shell.py screenshot FILE    saves what the shell shows as a PNG
  gnome_shell.py accessible APP     checks that APP's accessible tree holds the window's controls
"""
import json
import sys

from gi.repository import Gio, GLib

SHELL = "org.gnome.Shell"


def call(path, interface, method, arguments, reply):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    return bus.call_sync(SHELL, path, interface, method, arguments, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000).unpack()


def shell_eval(script):
    ok, result = call("/org/gnome/Shell", SHELL, "Eval", GLib.Variant("(s)", (script,)), "(bs)")
    if not ok:
        sys.exit(f"the shell could not run {script!r}: {result}")
    return json.loads(result) if result else None


# The facts about one window: shown (mapped and not minimized), in front (the topmost of the
# shown windows), focused, above (kept above others), and which title bar buttons it may have.
WINDOW = """
(() => {
    const windows = global.display.list_all_windows().filter(w => w.get_title() === %s);
    if (windows.length === 0) return 'hidden';
    const w = windows[0];
    const stack = global.display.sort_windows_by_stacking(
        global.display.list_all_windows().filter(o => o.showing_on_its_workspace() && !o.is_override_redirect()));
    const facts = {
        shown: w.showing_on_its_workspace(), minimized: w.minimized, in_front: stack.at(-1) === w,
        focused: w.has_focus(), above: w.is_above(), decorated: w.decorated,
        close: w.can_close(), minimize: w.can_minimize(), maximize: w.can_maximize(),
        in_task_list: !w.skip_taskbar,
    };
    return Object.entries(facts).map(([name, value]) => value ? name : 'not_' + name).join(' ');
})()
"""

# What a screen reader must find, as (role, name, focusable): the window's controls named as a
# sighted user reads them (see also tests/window/accessibility_test.cpp).
CONTROLS = [
    ("text", "IP:", False),  # disabled
    ("text", "Port:", True),
    ("text", "Comm #:", True),
    ("text", "Config:", True),
    ("push button", "Reset", True),
    ("push button", "Save Configuration", True),
    ("push button", "Close", True),
    ("push button", "Minimize to Tray Icon", True),
    ("push button", "Support", True),
    ("link", "Manual", True),
    ("link", "Manual (PDF)", True),
    ("panel", "TCP Connection", False),
    ("panel", "Serial Port", False),
]


def accessible(app_name):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.name == app_name]
    if not apps:
        sys.exit(f"no application {app_name!r} on the accessibility bus: "
                 f"{[app.name for app in desktop if app is not None]}")
    found = set()
    seen = []

    def walk(node, depth):
        if node is None or depth > 20:
            return
        states = node.getState()
        focusable = states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(
            pyatspi.STATE_ENABLED)
        found.add((node.getRoleName(), node.name, focusable))
        seen.append(f"{node.getRoleName()} {node.name!r}{' focusable' if focusable else ''}")
        for child in node:
            walk(child, depth + 1)

    walk(apps[0], 0)
    # The support address, whichever the build has.
    address = [name for role, name, focusable in found if role == "link" and "@" in name]
    wanted = CONTROLS + [("link", address[0] if address else "<the support address>", True)]
    missing = [control for control in wanted if control not in found]
    if missing:
        sys.exit("missing from the accessible tree: " + ", ".join(map(repr, missing)) +
                 "\nfound:\n  " + "\n  ".join(seen))
    # No name keeps the blanks that make room for a frame's picture.
    padded = [line for line in seen if "'  " in line]
    if padded:
        sys.exit("names with leading blanks: " + ", ".join(padded))
    print(f"{len(wanted)} controls found")


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "eval":
        print(json.dumps(shell_eval(arguments[1])))
    elif len(arguments) == 2 and arguments[0] == "window":
        print(shell_eval(WINDOW % json.dumps(arguments[1])))
    elif len(arguments) == 2 and arguments[0] == "screenshot":
        ok, _ = call("/org/gnome/Shell/Screenshot", SHELL + ".Screenshot", "Screenshot",
                     GLib.Variant("(bbs)", (False, False, arguments[1])), "(bs)")
        if not ok:
            sys.exit("the shell took no screenshot")
    elif len(arguments) == 2 and arguments[0] == "accessible":
        accessible(arguments[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
