#!/usr/bin/env bash
# The real program on GNOME Shell, Debian's default desktop, run headless with its own Xwayland,
# first without a notification area and then with the AppIndicator extension that gives it one.
# Without it the window stays reachable; with it the icon registers and its Activate toggles the
# window, shown in front, focused and kept above. Either way a second start brings the window to
# the front, focused, its title bar has no close, minimize or maximize button, and a screen reader
# finds the controls by the names a sighted user reads. Screenshots of both go to the folder given.
# Clicked as the extension takes clicks, the icon opens the item's menu on a right or a single left
# click ("Show" or "Hide" as the window is, and "Quit") and leaves the window as it is; a double
# click toggles the window; "Quit" asks, and only Yes ends the program. While COM 1 leads nowhere
# the icon differs from the plain one.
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

# The icon as the extension shows it while COM 1 leads nowhere: it carries the trouble emblem.
"${shell[@]}" icon "$work/icon-trouble.png" || fail "no picture of the icon"

# The extension opens the item's menu on a right click, and on a single left click: "Hide" or
# "Show" as the window is, and "Quit"; the window stays as it is. Another click closes the menu.
# A click waits out the double click time of the one before (400 ms).
click() {
    sleep 0.5
    "${shell[@]}" click "$@" || fail "could not click the icon"
}
menu() { "${shell[@]}" menu | paste -sd ' '; }
menu_is() { [ "$(menu)" = "$1" ]; }
menu_shut() { [ -z "$(menu)" ]; }
# Opens the menu with the given button, sees what it offers and that the window is as it was.
open_menu() {
    local offers=$1 was=$2
    shift 2
    click "$@"
    within 5 menu_is "$offers" || fail "a $* click on the icon did not open a menu of $offers: $(menu)"
    is "$was" || fail "a $* click on the icon changed the window: $(state)"
}
close_menu() {
    click secondary
    within 5 menu_shut || fail "a right click did not close the menu: $(menu)"
}
open_menu "Hide Quit" shown secondary
close_menu
is shown in_front || fail "the right clicks changed the window: $(state)"
# A double click activates the item (as the host's Activate did above): it hides the window.
click primary 2
within 5 is_hidden || fail "a double click on the icon did not hide the window: $(state)"
menu_shut || fail "a double click left the menu open: $(menu)"
open_menu "Show Quit" hidden secondary
close_menu
open_menu "Show Quit" hidden primary
close_menu
sleep 0.5
is_hidden || fail "the clicks that opened and closed the menu showed the window: $(state)"
click primary 2
within 5 is shown in_front || fail "a double click on the icon did not show the window: $(state)"

# COM 1 becomes a device: within the 5 s retry the port opens, and the icon is the plain one again.
make_com1_a_device
icon_plain() {
    "${shell[@]}" icon "$work/icon.png" && ! "${shell[@]}" same "$work/icon-trouble.png" "$work/icon.png" 2>/dev/null
}
within 12 icon_plain || fail "the icon still shows the trouble emblem once the port is open"

# "Quit" in the menu asks what "Close" asks; No leaves the program running, Yes ends it.
asks() { "${shell[@]}" window 'Terminate the process' | grep -qw shown; }
no_question() { ! asks; }
answer_quit() {
    open_menu "Hide Quit" shown secondary
    "${shell[@]}" choose Quit || fail "could not choose Quit"
    within 5 asks || fail "Quit in the icon's menu did not ask"
    "${shell[@]}" press Quillmere 'Terminate the process' "$1" || fail "could not answer $1"
    within 5 no_question || fail "$1 did not close the question"
}
answer_quit No
sleep 1
! has_ended || fail "the program ended on No"
answer_quit Yes
within 5 has_ended || fail "Yes did not end the program"
gone_from_top_bar() { ! in_top_bar; }
within 5 gone_from_top_bar || fail "the icon stays in the top bar after Quit"
echo "PASS"
