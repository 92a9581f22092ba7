#!/usr/bin/env bash
# Installs everything scripts/test.sh needs on Debian or Ubuntu (run as
# root): what scripts/install-build-deps.sh installs, and the tools of the
# suites (on a fresh Debian 12 about 460 MB more to download, 2.4 GB on
# disk). With --list it prints the packages and installs nothing.
set -euo pipefail
here=$(dirname "$0")
mapfile -t build < <("$here/install-build-deps.sh" --list)
# The unit tests; the manual page and the completion; the VM test on a real
# kernel; the fuzzers and memcheck.
tools=(googletest libgtest-dev python3
  man-db bash-completion
  qemu-system-x86 busybox-static kmod
  clang-14 libclang-rt-14-dev valgrind)
# The Windows cross build and Wine, which runs it in the tests (Wine as Debian
# recommends it: the tests were proven with that set); locales has the ja_JP
# source that a check in code page 932 builds its locale from.
windows=(g++-mingw-w64-x86-64 wine wine64 locales)
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${build[@]}" "${tools[@]}" "${windows[@]}"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${build[@]}" "${tools[@]}"
apt-get install -y "${windows[@]}"
