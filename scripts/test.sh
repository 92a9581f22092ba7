#!/usr/bin/env bash
# Builds wavlift and runs every test suite; the last line sums them up.
# Build folders: build/ (the tool, the unit tests, the VM test), build-sanitize/
# (the same tests under AddressSanitizer and UndefinedBehaviorSanitizer),
# build-robust/ (the fuzzers and the memcheck build), build-wine/ (the
# Windows cross build and its Wine prefix).
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
failed=0
failures=()

suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name")
  fi
}

unit() {
  cmake -S . -B build && cmake --build build -j"$jobs" && ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitized() {
  cmake -S . -B build-sanitize -DWAVLIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build build-sanitize -j"$jobs" && ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

suite "unit and end-to-end tests" unit
suite "the same under ASan and UBSan" sanitized
suite "ALSA on a kernel MIDI driver, in a VM" tests/vm/run.sh build
suite "fuzzing and valgrind memcheck" tests/fuzz/run.sh build-robust
suite "install, manual page and Debian package" scripts/check-install.sh build
suite "Windows build under Wine, through a capture driver" tests/wine/run.sh build-wine

[ ${#failures[@]} -eq 0 ] || printf 'failed suite: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
