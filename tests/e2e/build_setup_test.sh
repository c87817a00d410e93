#!/usr/bin/env bash
# What a newcomer's first steps rely on, without a build of the program:
# - scripts/install-deps --list (scripts/run's set) names no tool that only tests and checks use,
#   and --list --test-tools names each of them;
# - a configure without GoogleTest and Google Benchmark works with tests and benchmarks off, and
#   with tests on says which switches leave them out;
# - installing from a build that made nothing says in one line what to build.
# Usage: build_setup_test.sh <cmake> <source-folder>
set -euo pipefail
cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

run_set=$("$source/scripts/install-deps" --list)
test_set=$("$source/scripts/install-deps" --list --test-tools)
for package in libgtest-dev libgmock-dev libbenchmark-dev clang clang-format lintian xvfb xdotool \
    trayer openbox wine64 gnome-shell python3-pyatspi at-spi2-core imagemagick; do
    ! grep -qx "$package" <<<"$run_set" || fail "install-deps --list names the test tool $package"
    grep -qx "$package" <<<"$test_set" || fail "install-deps --list --test-tools lacks $package"
done
for package in cmake g++ qt6-base-dev qt6-serialport-dev libsystemd-dev; do
    grep -qx "$package" <<<"$run_set" || fail "install-deps --list lacks $package"
done

without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
if ! output=$("$cmake" -S "$source" -B "$work/plain" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=OFF "${without[@]}" 2>&1); then
    fail "configure without tests, benchmarks and their packages fails:"$'\n'"$output"
fi
if output=$("$cmake" -S "$source" -B "$work/tests" -G Ninja "${without[@]}" 2>&1); then
    fail "configure with tests but without GoogleTest succeeds"
else
    grep -q -- "-DQUILLMERE_TESTS=OFF" <<<"$output" || fail "configure without GoogleTest says:"$'\n'"$output"
fi

if [ -f "$work/plain/build.ninja" ]; then
    if output=$(DESTDIR=$work/root "$cmake" --install "$work/plain" --prefix /usr 2>&1); then
        fail "installing from a build that made nothing succeeds"
    else
        grep -q "is not built; installing and packaging need: cmake --build $work/plain --target quillmere quillmere_icons quillmere_docs" \
            <<<"$output" || fail "installing from a build that made nothing says:"$'\n'"$output"
    fi
fi
exit $failed
