#!/usr/bin/python3
"""What the GNOME Shell test asks of the shell (through org.gnome.Shell.Eval, which needs
--unsafe-mode) and of the AT-SPI tree, on the session bus that DBUS_SESSION_BUS_ADDRESS names.

  gnome_shell.py eval SCRIPT        runs SCRIPT in the shell, prints its result; fails if it fails
  gnome_shell.py window TITLE       the state of the window called TITLE as words (hidden if none)
  gnome_shell.py screenshot FILE    saves what the shell shows as a PNG
  gnome_shell.py accessible APP     checks that APP's accessible tree holds the window's controls
  gnome_shell.py press APP WINDOW BUTTON
                                    presses BUTTON in APP's window WINDOW, as a screen reader would
The AppIndicator extension's icon in the top bar (the first one), clicked with a pointer of our own:
  gnome_shell.py click BUTTON [N]   clicks the icon N times (a double click: 2) with BUTTON
                                    (primary or secondary)
  gnome_shell.py menu               the labels of the icon's menu, one a line, if it is open
  gnome_shell.py choose LABEL       clicks that entry of the icon's open menu
  gnome_shell.py icon FILE          saves the icon's picture as a PNG, the pointer away from it
  gnome_shell.py same FILE FILE     fails unless the two pictures have the same pixels
"""
import json
import gi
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


def application(app_name):
    import pyatspi

    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.name == app_name]
    if not apps:
        sys.exit(f"no application {app_name!r} on the accessibility bus: "
                 f"{[app.name for app in desktop if app is not None]}")
    return apps[0]


def nodes(node, depth=0):
    """The node and all below it, depth first."""
    if node is None or depth > 20:
        return
    yield node
    for child in node:
        yield from nodes(child, depth + 1)


def accessible(app_name):
    import pyatspi

    found = set()
    seen = []
    for node in nodes(application(app_name)):
        states = node.getState()
        focusable = states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(
            pyatspi.STATE_ENABLED)
        found.add((node.getRoleName(), node.name, focusable))
        seen.append(f"{node.getRoleName()} {node.name!r}{' focusable' if focusable else ''}")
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


def press(app_name, window, button):
    windows = [node for node in application(app_name) if node is not None and node.name == window]
    if not windows:
        sys.exit(f"{app_name} shows no window {window!r}")
    buttons = [node for node in nodes(windows[0])
               if node.getRoleName() == "push button" and node.name == button]
    if not buttons:
        sys.exit(f"the window {window!r} has no button {button!r}")
    buttons[0].queryAction().doAction(0)


# The extension's icon: a button in the top bar's status area, with the item's menu as its own.
INDICATOR = """
    const indicator = Main.panel.statusArea[
        Object.keys(Main.panel.statusArea).find(key => key.startsWith('appindicator-'))];
    if (!indicator) throw new Error('no icon in the top bar');
"""

# Our own pointer, made once and kept in the shell, and a click with it at the middle of an actor:
# COUNT presses and releases of BUTTON, as fast as a double click.
POINTER = INDICATOR + """
    const Clutter = imports.gi.Clutter;
    globalThis.quillmerePointer ??= Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    const click = (actor, button, count) => {
        const [x, y] = actor.get_transformed_position();
        const [width, height] = actor.get_transformed_size();
        let time = GLib.get_monotonic_time();
        quillmerePointer.notify_absolute_motion(time, x + width / 2, y + height / 2);
        for (let i = 0; i < count; i++) {
            for (const state of [Clutter.ButtonState.PRESSED, Clutter.ButtonState.RELEASED])
                quillmerePointer.notify_button(time += 10000, button, state);
        }
    };
"""

CLICK = "(() => { %s click(indicator, Clutter.BUTTON_%s, %d); })()"

MENU = """(() => {
    %s
    return indicator.menu.isOpen ? indicator.menu._getMenuItems()
        .filter(item => item.visible && item.label).map(item => item.label.text) : [];
})()
"""

CHOOSE = """(() => {
    %s
    const item = indicator.menu.isOpen && indicator.menu._getMenuItems()
        .find(item => item.visible && item.label && item.label.text === %s);
    if (item) click(item, Clutter.BUTTON_PRIMARY, 1);
    return Boolean(item);
})()
"""

# The icon's place on the screen, once the pointer has moved off it (a hovered button is lit).
ICON = """(() => {
    %s
    globalThis.quillmerePointer?.notify_absolute_motion(GLib.get_monotonic_time(), 640, 400);
    const [x, y] = indicator._icon.get_transformed_position();
    const [width, height] = indicator._icon.get_transformed_size();
    return [x, y, width, height].map(Math.round);
})()
"""


def pixels(file):
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf

    picture = GdkPixbuf.Pixbuf.new_from_file(file)
    return picture.get_width(), picture.get_height(), picture.get_pixels()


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
    elif len(arguments) == 4 and arguments[0] == "press":
        press(*arguments[1:])
    elif (len(arguments) in (2, 3) and arguments[0] == "click" and
          arguments[1] in ("primary", "secondary")):
        count = int(arguments[2]) if len(arguments) == 3 else 1
        shell_eval(CLICK % (POINTER, arguments[1].upper(), count))
    elif arguments == ["menu"]:
        for label in shell_eval(MENU % INDICATOR):
            print(label)
    elif len(arguments) == 2 and arguments[0] == "choose":
        if not shell_eval(CHOOSE % (POINTER, json.dumps(arguments[1]))):
            sys.exit(f"no entry {arguments[1]!r} in an open menu of the icon")
    elif len(arguments) == 2 and arguments[0] == "icon":
        x, y, width, height = shell_eval(ICON % INDICATOR)
        area = GLib.Variant("(iiiibs)", (x, y, width, height, False, arguments[1]))
        ok, _ = call("/org/gnome/Shell/Screenshot", SHELL + ".Screenshot", "ScreenshotArea", area,
                     "(bs)")
        if not ok:
            sys.exit("the shell took no picture of the icon")
    elif len(arguments) == 3 and arguments[0] == "same":
        if pixels(arguments[1]) != pixels(arguments[2]):
            sys.exit(f"{arguments[1]} and {arguments[2]} differ")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
