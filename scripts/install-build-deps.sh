#!/usr/bin/env bash
# Installs what building, running and packaging wavlift needs on Debian or
# Ubuntu (run as root): a C++ compiler and make, cmake, pkg-config, the ALSA
# and libsamplerate headers, and file and dpkg-dev, which `cpack -G DEB`
# runs (dpkg-shlibdeps) to find the package's dependencies (dpkg-dev's
# dpkg-source also unpacks the libsamplerate source of the Windows cross
# build). With --list it prints the packages and installs nothing.
set -euo pipefail
packages=(build-essential cmake pkg-config libasound2-dev libsamplerate0-dev file dpkg-dev)
if [ "${1:-}" = --list ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${packages[@]}"
