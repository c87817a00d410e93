#!/usr/bin/env bash
# The real program in a real X session: Xvfb, the openbox window manager and the trayer tray host.
# Clicks the tray icon with the pointer and checks the window's visibility and X11 states; kills the
# tray host and checks that the icon comes back. The icon carries its trouble emblem while COM 1
# leads nowhere and loses it once COM 1 is a device; its menu's "Quit" asks before it ends the
# program. Usage: tray_xvfb_test.sh <path of quillmere>
set -euo pipefail

source "$(dirname "$0")/xvfb_session.sh" "$@" trayer xwininfo import convert
# No session bus: the icon goes through the X11 tray protocol.
export DBUS_SESSION_BUS_ADDRESS=disabled:

start_tray_host() {
    trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 32 \
        >>"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    pids+=("$trayer_pid")
}
start_tray_host

start_program

# The program's icon: its window embedded in trayer's panel.
icon_window() {
    xwininfo -root -tree 2>/dev/null |
        awk '/"panel": \("panel" "trayer"\)/ { inside = 1 } inside && !found && /"Quillmere": \("quillmere"/ { print $1; found = 1 }'
}
has_icon() { [ -n "$(icon_window)" ]; }
icon_geometry() {
    local icon
    icon=$(icon_window)
    [ -n "$icon" ] && xdotool getwindowgeometry --shell "$((icon))"
}
# The tray host may still be laying out its panel when the icon first shows: click once the icon
# has stayed where it is for a moment.
icon_settled() {
    local before
    before=$(icon_geometry) || return 1
    sleep 0.3
    [ "$before" = "$(icon_geometry)" ]
}
click_icon() {
    local X Y WIDTH HEIGHT SCREEN WINDOW
    within 10 icon_settled || fail "no tray icon to click"
    eval "$(icon_geometry)"
    local x=$((X + WIDTH / 2)) y=$((Y + HEIGHT / 2))
    # Not `mousemove --sync`: under Xvfb it waits some 15 s for a motion event it does not see.
    xdotool mousemove "$x" "$y"
    within 5 pointer_at "$x" "$y" || fail "the pointer did not move to the icon"
    xdotool click "$1"
}
pointer_at() { [ "$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | paste -sd ' ')" = "$1 $2" ]; }
# Waits for the program to have handled the click: it sees the pointer events in order, so a
# synchronous round trip after it does not help; a generous settle time does.
settle() { sleep 1; }

within 20 has_icon || fail "the icon did not appear in the tray"
within 10 is_hidden || fail "the window is still shown after start-up"
# COM 1 leads nowhere: the icon as it shows the port's error.
within 10 icon_settled || fail "the icon did not settle"
import -window "$(icon_window)" "$work/icon-trouble.png" || fail "no picture of the icon"

# The program's windows on the screen beside the icon: a menu that comes up is one more.
program_windows() { xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | sort; }
menu_window() { comm -13 <(echo "$windows_before") <(program_windows) | sed -n 1p; }
menu_up() { [ -n "$(menu_window)" ]; }
menu_gone() { [ -z "$(menu_window)" ]; }
# Right clicks the icon: its menu comes up, and the window stays as it is. Escape closes the menu.
open_menu() {
    windows_before=$(program_windows)
    click_icon 3
    within 5 menu_up || fail "a right click opened no menu"
}
close_menu() {
    xdotool key Escape
    within 5 menu_gone || fail "Escape did not close the menu"
}

# A right click opens the menu and changes nothing while the window is hidden.
open_menu; settle
is_hidden || fail "a right click showed the window"
close_menu

# A left click shows the window: above other windows and not listed in the task list.
click_icon 1
within 5 is_shown || fail "a left click did not show the window"
window=$(shown_window)
states() { xprop -id "$window" _NET_WM_STATE 2>/dev/null; }
has_state() { states | grep -q "$1"; }
within 5 has_state _NET_WM_STATE_ABOVE || fail "the shown window is not above: $(states)"
within 5 has_state _NET_WM_STATE_SKIP_TASKBAR || fail "the shown window is listed: $(states)"
xprop -id "$window" WM_STATE | grep -q 'window state: Normal' || fail "the shown window is not in its normal state"

# A title bar without buttons, asked for through the Motif hints' decorations (flag 2): border (2)
# and title (8), no "all" (1), window menu (16), minimize (32) or maximize (64); the functions leave
# out closing (32). openbox keeps the title bar (its frame is taller above than at the sides);
# it draws its minimize and close boxes all the same, as it reads the decorations only for
# "no title bar at all".
read -r mwm_flags mwm_functions mwm_decorations < <(xprop -id "$window" _MOTIF_WM_HINTS |
    sed -n 's/.* = \([^,]*\), \([^,]*\), \([^,]*\),.*/\1 \2 \3/p')
[ -n "${mwm_decorations:-}" ] || fail "the window has no Motif hints: $(xprop -id "$window" _MOTIF_WM_HINTS)"
((mwm_flags & 2 && mwm_decorations == (2 | 8) && !(mwm_functions & 32))) ||
    fail "Motif hints ask for other than a title bar without buttons: $(xprop -id "$window" _MOTIF_WM_HINTS)"
read -r _ _ frame_top frame_bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.* = //; s/,//g')
((frame_top > frame_bottom)) || fail "openbox shows no title bar: frame $frame_top above, $frame_bottom below"

# What the real program shows: a pixel per main control, at 96 dpi 15 twips to a pixel. The port
# leads nowhere ("PORT ERROR") and no companion is connected ("LISTEN"): both red.
import -window "$window" "$work/window.png" || fail "no screenshot of the window"
pixel() { convert "$work/window.png" -format "%[pixel:p{$(($1 / 15)),$(($2 / 15))}]" info:; }
expect_pixel() {
    local seen
    seen=$(pixel "$2" "$3")
    [ "$seen" = "$4" ] || fail "$1 at ($2, $3) twips is $seen, not $4"
}
expect_pixel "window background" 5250 300 "srgb(212,208,200)"
expect_pixel linkStatusLabel 150 1140 "srgb(255,0,0)"
expect_pixel portStatusLabel 4395 1192 "srgb(255,0,0)"
expect_pixel saveButton 2790 2175 "srgb(0,0,255)"

# A right click opens the menu and changes nothing while it is shown.
open_menu; settle
is_shown || fail "a right click hid the window"
close_menu

# Another left click hides it.
click_icon 1
within 5 is_hidden || fail "a second left click did not hide the window"

# And a third brings it back, still above and unlisted.
click_icon 1
within 5 is_shown || fail "a third left click did not show the window"
window=$(shown_window)
within 5 has_state _NET_WM_STATE_ABOVE || fail "shown again, the window is not above: $(states)"
within 5 has_state _NET_WM_STATE_SKIP_TASKBAR || fail "shown again, the window is listed: $(states)"

# The notification area is rebuilt: the icon is back within 5 s (polled up to 8 s).
kill "$trayer_pid"
wait "$trayer_pid" 2>/dev/null || true
within 5 bash -c '! xwininfo -root -tree | grep -q "\"panel\": (\"panel\" \"trayer\")"' ||
    fail "trayer did not go away"
start_tray_host
restarted=$SECONDS
within 8 has_icon || fail "the icon did not come back after the tray host restarted"
echo "icon back about $((SECONDS - restarted)) s after the tray host restarted"
click_icon 1
within 5 is_hidden || fail "the icon in the new tray does not toggle the window"

kill -0 "$program_pid" 2>/dev/null || fail "the program ended"

# COM 1 becomes a device (a pseudo-terminal): within the 5 s retry the port opens, and the icon is
# the plain one again.
make_com1_a_device
icon_plain() {
    import -window "$(icon_window)" "$work/icon.png" 2>/dev/null &&
        [ "$(compare -metric AE "$work/icon-trouble.png" "$work/icon.png" null: 2>&1)" != 0 ]
}
within 12 icon_plain || fail "the icon still shows the trouble emblem once the port is open"

# "Quit" in the menu asks; Escape (No) leaves the program running, Enter (Yes) ends it.
close_box() { xdotool search --onlyvisible --name '^Terminate the process$' 2>/dev/null | sed -n 1p; }
asks_to_close() { [ -n "$(close_box)" ]; }
no_question() { [ -z "$(close_box)" ]; }
choose_quit() {
    open_menu
    # The menu takes the keyboard: Up wraps to its last entry, "Quit".
    xdotool key Up Return
    within 5 asks_to_close || fail "Quit did not ask"
}
choose_quit
xdotool windowactivate --sync "$(close_box)" key Escape 2>/dev/null
within 5 no_question || fail "No did not close the question"
sleep 1
kill -0 "$program_pid" 2>/dev/null || fail "the program ended on No"
choose_quit
xdotool windowactivate --sync "$(close_box)" key Return 2>/dev/null
within 5 has_ended || fail "Yes did not end the program"
echo "PASS"
