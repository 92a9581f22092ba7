#!/usr/bin/env bash
# Installs what building and testing wavlift needs on Debian or Ubuntu (run as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config libasound2-dev \
  googletest libgtest-dev \
  man-db python3 \
  qemu-system-x86 busybox-static kmod
