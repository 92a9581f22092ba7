#!/usr/bin/env bash
# Cross-builds wavlift.exe with MinGW-w64 and runs it under Wine through a MIDI
# driver of our own (capture_driver.c) that records every call and byte and
# plays the other end of the cable from a script.
#
#   tests/wine/run.sh BUILD_DIR
#
# BUILD_DIR receives the cross build and the input probe (win/), the unit
# tests' cross build (win-tests/), a Linux
# build of the tool (linux/: -f must give the same bytes on both), the driver
# (driver/), a fresh Wine prefix (prefix/) and the fixtures and driver logs
# (work/). Needs the Debian packages cmake, make, g++-mingw-w64-x86-64, wine,
# wine64, python3, locales (the ja_JP source, for a check in code page 932),
# and what the builds need (scripts/install-build-deps.sh).
# The last line is "N passed, M failed"; the exit code is nonzero on failure.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
src=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1" && build=$(cd "$1" && pwd) || exit 2

export WINEPREFIX="$build/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install prompts
export DISPLAY=
# Wine reads the Unix side as UTF-8 and gives the program the ANSI code page
# 1252: the checks expect names and paths in that code page.
export LC_ALL=C.UTF-8
unset LANG LANGUAGE

setup_failed() {
  echo "setup failed: $1"
  echo "0 passed, 1 failed"
  exit 1
}

# The processes of this prefix, which work in its drive_c: Wine's services
# outlive the server's end by a moment.
prefix_processes() {
  local p cwd
  for p in /proc/[0-9]*; do
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    case "$cwd" in "$WINEPREFIX"/*) echo "${p#/proc/}" ;; esac
  done
}

server_started=0
stop_server() {
  [ "$server_started" -eq 1 ] || return
  timeout 30 wineserver -k >/dev/null 2>&1
  timeout 30 wineserver -w >/dev/null 2>&1
  local left
  for _ in $(seq 50); do
    left=$(prefix_processes)
    [ -z "$left" ] && return
    sleep 0.2
  done
  echo "ending Wine processes left behind: $left"
  kill -9 $left 2>/dev/null
}

# The server's socket folder, /tmp/wine-XXXXXX/server-<device>-<inode of the
# prefix>, is made anew for every prefix and left behind by the server.
remove_server_folder() {
  local name folder
  name=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")") || return
  for folder in "${TMPDIR:-/tmp}"/wine-*/"$name"; do
    [ -d "$folder" ] || continue
    rm -rf "$folder"
    rmdir "$(dirname "$folder")" 2>/dev/null
  done
}
trap 'stop_server; remove_server_folder' EXIT

echo "=== cross build of wavlift.exe"
cmake -S "$src" -B "$build/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DWAVLIFT_TESTS=OFF -DWAVLIFT_WERROR=ON >"$build/cmake.log" 2>&1 ||
  { cat "$build/cmake.log"; setup_failed "cmake configure"; }
cmake --build "$build/win" -j"$(nproc)" || setup_failed "cross build"

# Besides wavlift.exe's own reads, a probe drives the input services call by
# call, with the same toolchain and the winmm backend.
echo "=== MIDI input probe"
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/win/CMakeFiles/*/CMakeCXXCompiler.cmake)
"$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -DWIN32_LEAN_AND_MEAN -DNOMINMAX \
  -I"$src" -static -static-libgcc -static-libstdc++ -o "$build/win/midi_in_probe.exe" \
  "$src/tests/wine/midi_in_probe.cpp" "$build/win/libwavlift_core.a" "$build/win/libwavlift_midi.a" -lwinmm ||
  setup_failed "probe build"

# The unit and robustness suites, built for Windows; a check runs them under
# Wine (ctest through the emulator).
echo "=== unit tests for Windows"
cmake -S "$src" -B "$build/win-tests" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DWAVLIFT_TESTS=ON -DWAVLIFT_WERROR=ON -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  >"$build/cmake-tests.log" 2>&1 || { cat "$build/cmake-tests.log"; setup_failed "cmake configure (unit tests)"; }
cmake --build "$build/win-tests" -j"$(nproc)" || setup_failed "unit tests build"

echo "=== Linux build of wavlift"
cmake -S "$src" -B "$build/linux" -DCMAKE_BUILD_TYPE=Release -DWAVLIFT_TESTS=OFF >"$build/cmake-linux.log" 2>&1 ||
  { cat "$build/cmake-linux.log"; setup_failed "cmake configure (Linux)"; }
cmake --build "$build/linux" --target wavlift -j"$(nproc)" || setup_failed "Linux build"

echo "=== capture driver"
mkdir -p "$build/driver"
x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -shared -static-libgcc \
  -o "$build/driver/winecapture.drv" "$src/tests/wine/capture_driver.c" \
  "$src/tests/wine/capture_driver.def" -lwinmm || setup_failed "driver build"

echo "=== Wine prefix"
# A server left over from an earlier run would keep the old prefix alive.
timeout 30 wineserver -k >/dev/null 2>&1
rm -rf "$WINEPREFIX" "$build/work"
mkdir -p "$WINEPREFIX" "$build/work"
server_started=1
# The prefix is made in a session of its own, which ends before the checks:
# wineboot returns while the services it started are still coming up, and the
# server keeps the registry in memory for half a minute before it writes it.
# Once the server has ended, every process of the setup has, and the driver's
# setting is on disk, so no later server of this prefix can start without it.
timeout 300 wine wineboot -i >"$build/wineboot.log" 2>&1 ||
  { cat "$build/wineboot.log"; setup_failed "wineboot"; }
cp "$build/driver/winecapture.drv" "$WINEPREFIX/drive_c/windows/system32/" || setup_failed "driver copy"
# Value Audio = capture makes winmm load system32\winecapture.drv.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d capture /f >/dev/null 2>&1 ||
  setup_failed "driver registration"
timeout 120 wineserver -w || setup_failed "the setup's Wine processes did not end"
grep -q '^"Audio"="capture"' "$WINEPREFIX/user.reg" || setup_failed "driver registration not saved"
# The checks' session: one server throughout, its services started and the
# driver's setting read back from it before the first check.
timeout 60 wineserver -p || setup_failed "wineserver -p"
timeout 120 wine reg query 'HKCU\Software\Wine\Drivers' /v Audio >"$build/reg-query.log" 2>&1 &&
  grep -q 'REG_SZ[[:space:]]*capture' "$build/reg-query.log" ||
  { cat "$build/reg-query.log"; setup_failed "the checks' server does not have the driver's setting"; }

echo "=== checks under $(wine --version 2>/dev/null)"
timeout 1200 python3 "$src/tests/wine/checks.py" --exe "$build/win/wavlift.exe" \
  --probe "$build/win/midi_in_probe.exe" --work "$build/work" --linux "$build/linux/wavlift" \
  --unit-tests "$build/win-tests"
status=$?
if [ "$status" -eq 124 ]; then
  echo "checks timed out"
  echo "0 passed, 1 failed"
fi
exit "$status"
