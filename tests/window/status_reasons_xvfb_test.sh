#!/usr/bin/env bash
# What a screen reader hears of the status words in the real program: Xvfb, openbox, a private
# session bus and the accessibility bus (AT-SPI). COM 1 leads to a missing device and the saved
# TCP port is 70000: the description of "PORT ERROR" names the device or the system's reason, that
# of "ERROR" the port and the range it must lie in. Usage: status_reasons_xvfb_test.sh <quillmere>
set -euo pipefail

here=$(dirname "$0")
source "$here/xvfb_session.sh" "$@" dbus-daemon
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "at-spi2-core is not installed"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is not installed"

start_session_bus
"$launcher" --launch-immediately >"$work/a11y.log" 2>&1 &
launcher_pid=$!
pids+=("$launcher_pid")
# The accessibility bus and its registry are the launcher's children: ended with the test too.
record_launcher_children() {
    local child grandchild
    for child in $(pgrep -P "$launcher_pid"); do
        pids+=("$child")
        for grandchild in $(pgrep -P "$child"); do pids+=("$grandchild"); done
    done
}
trap 'record_launcher_children; cleanup' EXIT
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

printf '70000\r\n1\r\n9600,N,8,1\r\n' >"$work/prefix/drive_c/Quendrel.CFG/Quillmere.cfg"
start_program
# Nothing listens, so no hand-off file comes: the two status lines tell that start-up got there.
within 10 grep -q 'serial PORT ERROR' "$work/program.log" || fail "the port's error was not told"
within 10 grep -q 'link ERROR' "$work/program.log" || fail "the link's error was not told"

# The description of the label that shows the word, as AT-SPI gives it.
description_of() {
    /usr/bin/python3 - "$1" <<'PYTHON'
import sys
import pyatspi

word = sys.argv[1]
for app in pyatspi.Registry.getDesktop(0):
    if app is None or app.name != "Quillmere":
        continue
    found = pyatspi.findDescendant(app, lambda node: node is not None and node.name == word
                                   and node.getRoleName() == "label")
    if found is not None:
        print(found.description)
        sys.exit(0)
sys.exit(1)
PYTHON
}
port=""
link=""
read_descriptions() {
    port=$(description_of "PORT ERROR") && link=$(description_of "ERROR")
}
within 20 read_descriptions || fail "no \"PORT ERROR\" and \"ERROR\" on the accessibility bus"
echo "PORT ERROR: $port"
echo "ERROR: $link"
[[ $port == "Serial port status"$'\n'* ]] || fail "the port's description does not start with what it is: $port"
[[ $port == *no-device* || $port == *"No such file"* ]] ||
    fail "the port's description names neither the device nor the system's reason: $port"
[[ $link == "TCP connection status"$'\n'* ]] || fail "the link's description does not start with what it is: $link"
[[ $link == *70000* && $link == *"1 to 65535"* ]] ||
    fail "the link's description names neither the port nor its range: $link"
echo "PASS"
