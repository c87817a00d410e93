#!/usr/bin/env bash
# The real program on a desktop that has no notification area at first and then a StatusNotifier
# tray (as KDE Plasma or GNOME's AppIndicator extension provide): Xvfb, openbox, a private session
# bus and a small StatusNotifier watcher and host of our own (status_notifier_host.py).
# Without a tray the window stays reachable: minimized or shown, and listed in the task list. Once
# the watcher runs, the program registers its item; the item's Activate toggles the window,
# ContextMenu changes nothing; its tip tells of the port's error (COM 1 leads nowhere) and its menu
# offers "Show" or "Hide" and "Quit", which asks; the item comes back after the watcher restarts
# and is gone after Close. Usage: status_notifier_xvfb_test.sh <path of quillmere>
set -euo pipefail

here=$(dirname "$0")
source "$here/xvfb_session.sh" "$@" dbus-daemon
# Debian's Python, which has the D-Bus and GLib bindings.
host=(/usr/bin/python3 "$here/status_notifier_host.py")
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is not installed"

start_session_bus

# The main window, mapped or not: the one the window manager has taken in.
main_window() {
    local window
    for window in $(xdotool search --name "^${main_title//./\\.}\$" 2>/dev/null); do
        xprop -id "$window" WM_STATE 2>/dev/null | grep -q 'window state' && { echo "$window"; return; }
    done
}
wm_state() { xprop -id "$(main_window)" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'; }
is_iconic() { [ "$(wm_state)" = Iconic ]; }
# What the task list (a taskbar or pager) shows: the windows that the window manager lists and
# that do not ask to be left out.
is_listed() {
    local window
    window=$(main_window)
    [ -n "$window" ] && xprop -root _NET_CLIENT_LIST | grep -qiw "$(printf '0x%x' "$window")" &&
        ! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR
}
is_unlisted() { [ -n "$(main_window)" ] && ! is_listed; }
window_fact() { echo "WM_STATE $(wm_state), $(xprop -id "$(main_window)" _NET_WM_STATE 2>&1)"; }
close_box() { xdotool search --onlyvisible --name '^Terminate the process$' 2>/dev/null | sed -n 1p; }
asks_to_close() { [ -n "$(close_box)" ]; }
# Clicks a button of the shown main window at its centre, given in twips (15 to a pixel).
click_button() {
    local window
    window=$(shown_window)
    [ -n "$window" ] || fail "no shown window to click $1 on"
    # A window that has just come up takes input once it has painted.
    sleep 0.5
    xdotool mousemove --window "$window" $(($2 / 15)) $(($3 / 15)) click 1
}
has_item() { [ -n "$("${host[@]}" items 2>/dev/null)" ]; }
has_no_item() { [ -z "$("${host[@]}" items 2>/dev/null)" ]; }
start_watcher() {
    "${host[@]}" watch >>"$work/watcher.log" 2>&1 &
    watcher_pid=$!
    pids+=("$watcher_pid")
    within 10 grep -q watching "$work/watcher.log" || fail "the watcher did not start: $(cat "$work/watcher.log")"
}
stop_watcher() {
    kill "$watcher_pid"
    wait "$watcher_pid" 2>/dev/null || true
    : >"$work/watcher.log"
}

# No notification area: at the end of start-up the window is minimized, not hidden, and listed.
start_program
# The hand-off file is written at the end of start-up.
within 10 test -s "$work/prefix/drive_c/KORVENPLUGIN.CFG" || fail "start-up did not end"
grep -q 'no notification area' "$work/program.log" || fail "no word of the missing notification area"
within 5 is_iconic || fail "after start-up the window is not minimized: $(window_fact)"
is_listed || fail "after start-up the window is not in the task list: $(window_fact)"

# The user brings it up from the task list; "Minimize to Tray Icon" minimizes it again.
xdotool windowactivate --sync "$(main_window)" 2>/dev/null
within 5 is_shown || fail "the window did not come up from the task list"
click_button "Minimize to Tray Icon" $((5355 + 1245 / 2)) $((2115 + 450 / 2))
within 5 is_iconic || fail "Minimize to Tray Icon did not minimize: $(window_fact)"
is_listed || fail "minimized, the window left the task list: $(window_fact)"

# A StatusNotifier tray turns up: the next re-add tick registers the item.
start_watcher
within 8 has_item || fail "the item was not registered within 8 s of the watcher"
described=$("${host[@]}" describe)
[[ $described == *"tip=Quillmere"* && $described != *"icons=none"* ]] ||
    fail "the item does not show the program's picture and tip: $described"
# COM 1 leads nowhere: the tip says so after "Quillmere", with the reason; the link listens.
tip=$("${host[@]}" tooltip)
[[ $tip == Quillmere$'\n'* && $tip == *"Serial port: PORT ERROR: COM 1"* && $tip == *"TCP connection: LISTEN"* ]] ||
    fail "the item's tip does not tell of the port's error: $tip"
menu() { "${host[@]}" menu 2>&1 | paste -sd ' '; }
[ "$(menu)" = "Show Quit" ] || fail "the minimized window's menu is not Show, Quit: $(menu)"

# Activate, as a left click on the item, shows the minimized window, then hides it: now into the
# tray, since the item leads back. ContextMenu, as a right click, changes nothing.
"${host[@]}" activate
within 5 is_shown || fail "Activate did not show the window"
within 5 is_unlisted || fail "shown from the item, the window is still in the task list: $(window_fact)"
menu_says_hide() { [ "$(menu)" = "Hide Quit" ]; }
within 5 menu_says_hide || fail "the shown window's menu is not Hide, Quit: $(menu)"
"${host[@]}" context-menu
sleep 0.5
is_shown || fail "ContextMenu hid the window"
"${host[@]}" activate
within 5 is_hidden || fail "Activate did not hide the window"
! is_iconic || fail "Activate minimized the window instead of hiding it into the tray"
"${host[@]}" context-menu
sleep 0.5
is_hidden || fail "ContextMenu showed the window"

# The watcher restarts (a panel restarted): the item is back.
stop_watcher
start_watcher
within 8 has_item || fail "the item did not come back after the watcher restarted"
"${host[@]}" activate
within 5 is_shown || fail "after the watcher restarted, Activate did not show the window"

# "Quit" from the menu asks what Close asks; Escape (No) leaves the program running.
"${host[@]}" choose Quit
within 5 asks_to_close || fail "Quit from the item's menu did not ask"
xdotool windowactivate --sync "$(close_box)" key Escape 2>/dev/null
no_question() { [ -z "$(close_box)" ]; }
within 5 no_question || fail "No did not close the question"
sleep 0.5
! has_ended || fail "the program ended on No"

# Close and Yes (the default button) end the program and take the item away.
click_button Close $((4680 + 660 / 2)) $((2115 + 450 / 2))
within 5 asks_to_close || fail "Close did not ask"
xdotool windowactivate --sync "$(close_box)" key Return 2>/dev/null
within 5 has_ended || fail "Yes did not end the program"
within 5 has_no_item || fail "the item is still registered after Close"
echo "PASS"
