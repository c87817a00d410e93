# The real program in a real X session of its own, for the Xvfb tests to source: the sandbox of
# session_sandbox.sh on Xvfb with the openbox window manager.
# Usage: source xvfb_session.sh <path of quillmere> <tools the test needs besides these>...

source "$(dirname "${BASH_SOURCE[0]}")/session_sandbox.sh" "$@" Xvfb openbox xdotool xprop

# A display of our own, whose number the server picks.
Xvfb -displayfd 3 -screen 0 1024x768x24 -dpi 96 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
within 10 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

openbox >"$work/wm.log" 2>&1 &
pids+=($!)
within 10 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 || fail "openbox did not start"

# The main window while it is mapped (neither hidden nor minimized).
shown_window() { xdotool search --onlyvisible --name "^${main_title//./\\.}\$" 2>/dev/null | sed -n 1p; }
is_shown() { [ -n "$(shown_window)" ]; }
is_hidden() { [ -z "$(shown_window)" ]; }
