# What every test of the real program on a desktop shares, for them to source: the helpers that
# end every process they record however the test ends, and a sandbox for the program (home,
# runtime folder, prefix, a free TCP port, a COM 1 that leads nowhere).
# Usage: source session_sandbox.sh <path of quillmere> <tools the test needs besides python3>...

program=${1:?usage: $0 <path of quillmere>}
shift
for tool in python3 "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- program output:" >&2
    cat "$work/program.log" >&2 || true
    exit 1
}
# Polls a condition every 0.1 s for up to $1 seconds.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Nothing of the caller's session: own home, runtime folder and prefix.
mkdir -p "$work/home" "$work/run" "$work/prefix/drive_c/Quendrel.CFG"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" QUILLMERE_PREFIX="$work/prefix"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME WINEPREFIX
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '%s\r\n1\r\n9600,N,8,1\r\n' "$port" >"$work/prefix/drive_c/Quendrel.CFG/Quillmere.cfg"
# COM 1 leads nowhere: without the link it would be the machine's /dev/ttyS0.
mkdir -p "$work/prefix/dosdevices"
ln -s "$work/prefix/no-device" "$work/prefix/dosdevices/com1"

# COM 1 becomes a device: a pseudo-terminal, held open until the test ends.
make_com1_a_device() {
    /usr/bin/python3 -c 'import os, pty, time; _, follower = pty.openpty(); print(os.ttyname(follower), flush=True); time.sleep(600)' \
        >"$work/pty" &
    pids+=($!)
    within 5 test -s "$work/pty" || fail "no pseudo-terminal"
    ln -sfn "$(head -n1 "$work/pty")" "$work/prefix/dosdevices/com1"
}

# A private session bus of our own (the tools need dbus-daemon), for the test's clients.
start_session_bus() {
    dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>"$work/bus.log" &
    pids+=($!)
    within 10 test -s "$work/bus" || fail "the session bus did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS
}

start_program() {
    "$program" >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}
has_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

main_title='Quillmere   Ver.:1.0D'
