#!/usr/bin/env bash
# Installs what building and testing wavlift needs on Debian or Ubuntu (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
# The tool and its unit tests; the manual page; the VM test on a real kernel;
# the fuzzers and memcheck.
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config libasound2-dev \
  googletest libgtest-dev \
  man-db python3 \
  qemu-system-x86 busybox-static kmod \
  clang-14 libclang-rt-14-dev valgrind
# The Windows cross build and Wine, which runs it in the tests (Wine as Debian
# recommends it: the tests were proven with that set).
apt-get install -y g++-mingw-w64-x86-64 wine wine64
