#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR, prefix /usr) and checks what lands where.
# Usage: install_test.sh <cmake> <build-folder>
set -euo pipefail
cmake=$1 build=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$cmake" --install "$build" --prefix /usr >/dev/null

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
file() { [ -f "$root$1" ] || fail "missing $1"; }

file /usr/bin/quillmere
[ -x "$root/usr/bin/quillmere" ] || fail "/usr/bin/quillmere is not executable"
# The installed program runs on its own (no path into the build folder).
version=$("$root/usr/bin/quillmere" --version) || fail "installed program does not run"
[[ $version == "Quillmere "* ]] || fail "--version says '$version'"
# The window program it hands over to where there is a display.
window=/usr/libexec/quillmere/quillmere-window
[ -x "$root$window" ] || fail "$window is not executable"
[ "$("$root$window" --version)" = "$version" ] || fail "$window does not run as the same version"

for entry in /usr/share/applications/quillmere.desktop /usr/share/quillmere/autostart/quillmere.desktop; do
    file "$entry"
    [ -f "$root$entry" ] || continue
    if command -v desktop-file-validate >/dev/null; then
        report=$(desktop-file-validate "$root$entry" 2>&1) || fail "$entry does not validate: $report"
        [ -z "$report" ] || fail "desktop-file-validate reports: $report"
    fi
    for line in 'Type=Application' 'Name=Quillmere' 'Exec=quillmere' 'Icon=quillmere'; do
        grep -qx "$line" "$root$entry" || fail "$entry lacks $line"
    done
done
grep -qx 'Categories=Network;Qt;' "$root/usr/share/applications/quillmere.desktop" ||
    fail "menu entry lacks its categories"

# PNG icons at their sizes: width and height are the big-endian words at bytes 16 and 20.
for size in 16 22 24 32 48 64 128 256; do
    png=/usr/share/icons/hicolor/${size}x${size}/apps/quillmere.png
    file "$png"
    [ -f "$root$png" ] || continue
    [ "$(head -c 8 "$root$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG"
    read -r width height < <(od -An -tu1 -j16 -N8 "$root$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$width x $height" = "$size x $size" ] || fail "$png is $width x $height"
done
svg=/usr/share/icons/hicolor/scalable/apps/quillmere.svg
file "$svg"
grep -q '<svg' "$root$svg" 2>/dev/null || fail "$svg is no SVG"

unit=/usr/lib/systemd/user/quillmere.service
file "$unit"
for line in 'ExecStart=/usr/bin/quillmere' 'Environment=QT_QPA_PLATFORM=offscreen' 'Restart=on-failure' \
    'Type=notify' 'NotifyAccess=main' 'WatchdogSec=30' 'WantedBy=default.target'; do
    grep -qx "$line" "$root$unit" 2>/dev/null || fail "$unit lacks $line"
done

# systemd's own check of the unit, with the program where the unit names it. It prints what it
# finds (an unknown key, a missing program) without failing, so any output fails here.
if command -v systemd-analyze >/dev/null && [ -f "$root$unit" ]; then
    check=$(mktemp -d)
    mkdir -m 700 "$check/runtime"
    sed "s|^ExecStart=/usr/bin/quillmere|ExecStart=$root/usr/bin/quillmere|" "$root$unit" \
        >"$check/quillmere.service"
    report=$(XDG_RUNTIME_DIR="$check/runtime" systemd-analyze verify --user \
        "$check/quillmere.service" 2>&1) || fail "systemd-analyze verify failed: $report"
    [ -z "$report" ] || fail "systemd-analyze verify reports: $report"
    rm -rf "$check"
fi

# The manual page is the program's own --help.
man=/usr/share/man/man1/quillmere.1.gz
file "$man"
for variable in QUILLMERE_LISTEN_ADDRESS QUILLMERE_ALLOW_FROM QT_LOGGING_RULES; do
    zcat "$root$man" 2>/dev/null | grep -q "$variable" || fail "$man does not tell $variable"
done
for section in '.SH "EXIT STATUS"' '.SH ENVIRONMENT' '.SH FILES'; do
    zcat "$root$man" 2>/dev/null | grep -qxF "$section" || fail "$man lacks $section"
done
# What the manual page points at is there.
file /usr/share/doc/quillmere/README.md
file /usr/share/doc/quillmere/copyright
file /usr/share/doc/quillmere/changelog.gz
metainfo=/usr/share/metainfo/quillmere.metainfo.xml
file "$metainfo"
if command -v appstreamcli >/dev/null && [ -f "$root$metainfo" ]; then
    report=$(appstreamcli validate --no-net "$root$metainfo" 2>&1) || fail "$metainfo does not validate: $report"
fi

# The bridge without the window program (the quillmere package alone): asked for a display, it
# says why it has no window and runs the bridge.
rm "$root$window"
prefix=$(mktemp -d)
errors=$prefix/stderr
QT_QPA_PLATFORM=xcb QUILLMERE_PREFIX=$prefix "$root/usr/bin/quillmere" 2>"$errors" &
bridge=$!
line='quillmere: quillmere-window is not installed; running without a window'
for _ in $(seq 50); do grep -qxF "$line" "$errors" && break; sleep 0.1; done
grep -qxF "$line" "$errors" || fail "without $window it does not say: $line"
kill -0 $bridge 2>/dev/null || fail "without $window it does not run: $(cat "$errors")"
kill -TERM $bridge 2>/dev/null
wait $bridge || fail "without $window it ends with $?: $(cat "$errors")"
rm -rf "$prefix"

[ $failed -eq 0 ] && echo "installed files are complete"
exit $failed
