#!/usr/bin/env bash
# The real program on GNOME Shell, Debian's default desktop, run headless with its own Xwayland,
# first without a notification area and then with the AppIndicator extension that gives it one.
# Without it the window stays reachable; with it the icon registers and its Activate toggles the
# window, shown in front, focused and kept above. Either way a second start brings the window to
# the front, focused, its title bar has no close, minimize or maximize button, and a screen reader
# finds the controls by the names a sighted user reads. Screenshots of both go to the folder given.
# Skips (exit 77) where the shell cannot run.
# Usage: gnome_shell_test.sh <path of quillmere> <folder for the screenshots>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "SKIP: $*"
    exit 77
}
extension=ubuntu-appindicators@ubuntu.com

# A headless shell cannot reach logind; it runs in a mount namespace of its own where it cannot
# see it, with a process namespace whose end ends everything started in it.
if [ -z "${QUILLMERE_GNOME_SHELL_NAMESPACE:-}" ]; then
    for tool in gnome-shell Xwayland dbus-daemon gsettings unshare; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    [ -d "/usr/share/gnome-shell/extensions/$extension" ] ||
        skip "gnome-shell-extension-appindicator is not installed"
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
    namespace=(unshare --mount --pid --fork --kill-child --mount-proc)
    [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
    "${namespace[@]}" true 2>/dev/null || skip "no mount namespace of our own here"
    QUILLMERE_GNOME_SHELL_NAMESPACE=1 exec "${namespace[@]}" "$0" "$@"
fi

screenshots=${2:?usage: $0 <path of quillmere> <folder for the screenshots>}
source "$here/session_sandbox.sh" "$1"
mkdir -p "$screenshots"
shell=(/usr/bin/python3 "$here/gnome_shell.py")
tray=(/usr/bin/python3 "$here/status_notifier_host.py")

[ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd
# Buses of its own: a session bus, and another one standing in for the system bus.
for bus in session system; do
    dbus-daemon --session --nofork --print-address=3 3>"$work/$bus-bus" 2>"$work/$bus-bus.log" &
    pids+=($!)
    within 10 test -s "$work/$bus-bus" || fail "the $bus bus did not start"
done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session-bus")
DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$work/system-bus")
export DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS

unset DISPLAY
# Notifications (the shell's greetings to root) would cover the window in the screenshots.
gsettings set org.gnome.desktop.notifications show-banners false
gnome-shell --headless --wayland --unsafe-mode --virtual-monitor 1280x800 >"$work/shell.log" 2>&1 &
pids+=($!)
shell_answers() { "${shell[@]}" eval 1 >/dev/null 2>&1; }
within 30 shell_answers || skip "GNOME Shell did not start: $(tail -n1 "$work/shell.log")"
echo "$(gnome-shell --version) started"
# It starts in the overview, which holds the keyboard: leave it for the desktop, as a user would.
on_desktop() {
    "${shell[@]}" eval 'Main.overview.hide(); Main.actionMode === Shell.ActionMode.NORMAL' | grep -q true
}
within 10 on_desktop || fail "the shell stays in the overview"
# X clients reach its Xwayland with its authority file.
read -r DISPLAY XAUTHORITY < <("${shell[@]}" eval 'GLib.getenv("DISPLAY") + " " + GLib.getenv("XAUTHORITY")' |
    tr -d '"')
export DISPLAY XAUTHORITY
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

state() { "${shell[@]}" window "$main_title"; }
# Whether the main window has every one of the given facts (see gnome_shell.py).
is() {
    local facts
    facts=" $(state) "
    for fact; do [[ $facts == *" $fact "* ]] || return 1; done
}
is_hidden() { is hidden; }
is_in_front() { is shown in_front focused; }
no_title_bar_buttons() {
    is not_close not_minimize not_maximize || fail "the title bar offers buttons: $(state)"
}
# A second start hands over to the running program, which brings its window to the front.
start_again() {
    "$program" >"$work/second.log" 2>&1 || true
    grep -q 'already running' "$work/second.log" || fail "a second start did not hand over: $(cat "$work/second.log")"
    within 5 is_in_front || fail "a second start did not bring the window to the front: $(state)"
}
screenshot() { "${shell[@]}" screenshot "$screenshots/$1" || fail "no screenshot $1"; }

# Without a notification area the window stays in the task list at the end of start-up. It asks
# to be minimized, which mutter refuses to a window without a minimize button: it stays open.
start_program
within 15 test -s "$work/prefix/drive_c/KORVENPLUGIN.CFG" || fail "start-up did not end"
is in_task_list || fail "without a tray the window is not in the task list: $(state)"
# Another window comes over it and takes the focus; a second start brings it back.
xmessage -center 'in front of Quillmere' >"$work/xmessage.log" 2>&1 &
cover_pid=$!
pids+=("$cover_pid")
within 5 is not_in_front not_focused || fail "another window did not come over the window: $(state)"
start_again
kill "$cover_pid"
no_title_bar_buttons
"${shell[@]}" accessible Quillmere || fail "the accessible tree is not what a screen reader needs"
screenshot without-tray.png

# The extension comes on: the next re-add registers the icon, which the top bar shows.
"${shell[@]}" eval "Main.extensionManager.enableExtension('$extension')" >/dev/null
has_item() { [ -n "$("${tray[@]}" items 2>/dev/null)" ]; }
within 8 has_item || fail "the icon did not register within 8 s of the extension"
in_top_bar() {
    [ "$("${shell[@]}" eval 'Object.keys(Main.panel.statusArea).filter(k => k.startsWith("appindicator-")).length')" -gt 0 ]
}
within 5 in_top_bar || fail "the top bar does not show the icon"

# Activate, as a click on the icon, toggles the window: hidden, then shown in front and above.
"${tray[@]}" activate
within 5 is_hidden || fail "Activate did not hide the shown window: $(state)"
"${tray[@]}" activate
within 5 is shown in_front focused above not_in_task_list ||
    fail "Activate did not bring the window up in front, above and out of the task list: $(state)"
no_title_bar_buttons
screenshot with-tray.png
"${tray[@]}" activate
within 5 is_hidden || fail "Activate did not hide the window again: $(state)"
start_again
is above || fail "shown again, the window is not kept above: $(state)"
echo "PASS"
