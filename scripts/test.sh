#!/usr/bin/env bash
# Builds wavlift and runs every test suite; the last line sums them up.
# Build folders: build/ (the tool, the unit tests, the VM test), build-sanitize/
# (the same tests under AddressSanitizer and UndefinedBehaviorSanitizer),
# build-clang/ (everything built with clang, the same tests), build-robust/ (the fuzzers and the memcheck build), build-wine/ (the
# Windows cross build, its zip and its Wine prefix).
# What the suites need (scripts/install-deps.sh) is installed first when some
# of it is missing and the script runs as root, as on CI; otherwise the
# missing packages are named. The VM test downloads its kernel once.
set -uo pipefail
cd "$(dirname "$0")/.."

if command -v dpkg-query > /dev/null; then
  missing=()
  while read -r package; do
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2> /dev/null)" = "ii " ] || missing+=("$package")
  done < <(scripts/install-deps.sh --list)
  if [ ${#missing[@]} -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "the suites need these packages, which are not installed: ${missing[*]}"
    echo "install them with: sudo scripts/install-deps.sh"
    exit 1
  elif [ ${#missing[@]} -gt 0 ]; then
    echo "=== installing what the suites need: ${missing[*]} (scripts/install-deps.sh; apt-get shows the download size)"
    scripts/install-deps.sh || { echo "installing the packages failed"; exit 1; }
  fi
fi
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

# Warnings are errors in every build of the suites.
unit() {
  cmake -S . -B build -DWAVLIFT_TESTS=ON -DWAVLIFT_WERROR=ON && cmake --build build -j"$jobs" &&
    ctest --test-dir build --output-on-failure -j"$jobs"
}

sanitized() {
  cmake -S . -B build-sanitize -DWAVLIFT_TESTS=ON -DWAVLIFT_WERROR=ON -DWAVLIFT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build build-sanitize -j"$jobs" && ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
}

# Every target, the benchmarks too, with the other compiler.
with_clang() {
  cmake -S . -B build-clang -DCMAKE_CXX_COMPILER=clang++-14 -DWAVLIFT_TESTS=ON -DWAVLIFT_WERROR=ON &&
    cmake --build build-clang -j"$jobs" && ctest --test-dir build-clang --output-on-failure -j"$jobs"
}

suite "unit and end-to-end tests" unit
suite "the same under ASan and UBSan" sanitized
suite "everything built with clang, the same tests" with_clang
suite "ALSA on a kernel MIDI driver, in a VM" tests/vm/run.sh build
suite "fuzzing and valgrind memcheck" tests/fuzz/run.sh build-robust
suite "install, manual page, Debian package and Windows zip" scripts/check-install.sh build build-wine/win
suite "Windows build under Wine, through a capture driver" tests/wine/run.sh build-wine

[ ${#failures[@]} -eq 0 ] || printf 'failed suite: %s\n' "${failures[@]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
