#!/usr/bin/env bash
# Proves the ALSA path on a real kernel MIDI driver: boots a stock Debian
# kernel under qemu with snd-serial-u16550 on the second COM port, whose line
# the host takes both ways (it records what comes and can answer as a
# sampler), runs wavlift there and compares the wire, the console output and
# the exit codes with what wavlift_capture gives for the same command lines;
# wavlift_listen shows what reaches the input side, and wavlift with -i hears
# the host's sampler itself.
#
# Usage: tests/vm/run.sh BUILD_DIR
# The kernel is fetched once into BUILD_DIR/vm-cache; each run works in
# BUILD_DIR/vm-run, where the consoles and wires of the VMs stay for a look.
# Needs: qemu-system-x86 busybox-static kmod python3, and apt-get download.
set -Eeuo pipefail

fail() {
  echo "vm test: $*"
  echo "0 passed, 1 failed"
  exit 1
}
trap 'fail "setting up the VMs failed at line $LINENO of $0"' ERR

[ $# -eq 1 ] || fail "usage: tests/vm/run.sh BUILD_DIR"
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" 2> /dev/null && pwd) || fail "no build folder $1"
cache=$build/vm-cache
work=$build/vm-run

# depmod lives in sbin, which is not on every user's path.
PATH=$PATH:/usr/sbin:/sbin
for tool in qemu-system-x86_64:qemu-system-x86 busybox:busybox-static depmod:kmod \
            python3:python3 timeout:coreutils flock:util-linux apt-get:apt dpkg:dpkg; do
  command -v "${tool%%:*}" > /dev/null || fail "${tool%%:*} is missing (package ${tool#*:})"
done

# Two runs on one build folder would share the cache and the work folder.
exec 9> "$build/vm-test.lock"
flock -n 9 || fail "another VM test is running on $build"

cmake --build "$build" --target wavlift wavlift_capture wavlift_listen wavlift_seqpeer > "$build/vm-build.log" 2>&1 ||
  fail "building wavlift, wavlift_capture, wavlift_listen and wavlift_seqpeer failed, see $build/vm-build.log"

# The kernel package that linux-image-amd64 points at, unpacked, never installed.
fetch_kernel() {
  local pkg dir version
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }') || true
  dir=$cache/kernel
  # A cache from before the sequencer modules were taken is fetched again.
  if [ -f "$dir/package" ] && [ -f "$dir/modules/snd-seq-midi.ko" ] &&
     { [ -z "$pkg" ] || [ "$(cat "$dir/package")" = "$pkg" ]; }; then
    return
  fi
  [ -n "$pkg" ] || fail "apt-cache knows no linux-image-amd64 (apt-get update?)"
  rm -rf "$dir" && mkdir -p "$dir/unpack"
  local size
  size=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | awk '$1 == "Size:" { printf "%d MB", $2 / 1e6; exit }')
  echo "vm test: downloading the kernel package $pkg (${size:-size unknown}) into $cache, once"
  (cd "$dir/unpack" && apt-get download "$pkg") > "$dir/download.log" 2>&1 ||
    fail "apt-get download $pkg failed, see $dir/download.log"
  dpkg -x "$dir"/unpack/*.deb "$dir/unpack/tree"
  version=$(ls "$dir/unpack/tree/lib/modules")
  local modules=$dir/unpack/tree/lib/modules/$version
  # The package leaves modules.dep to its install script.
  depmod -b "$dir/unpack/tree" "$version"

  # snd-serial-u16550, the sequencer's bridge to raw MIDI ports
  # (snd-seq-midi) and what they need, dependencies first.
  mkdir -p "$dir/modules"
  declare -A seen=()
  order=()
  visit() {
    local path=$1 dep
    [ -z "${seen[$path]:-}" ] || return 0
    seen[$path]=1
    for dep in $(awk -F': ' -v m="$path" '$1 == m { print $2 }' "$modules/modules.dep"); do
      visit "$dep"
    done
    order+=("$path")
  }
  local target bridge
  target=$(awk -F: '$1 ~ /\/snd-serial-u16550\.ko$/ { print $1 }' "$modules/modules.dep")
  [ -n "$target" ] || fail "$pkg has no snd-serial-u16550 module"
  bridge=$(awk -F: '$1 ~ /\/snd-seq-midi\.ko$/ { print $1 }' "$modules/modules.dep")
  [ -n "$bridge" ] || fail "$pkg has no snd-seq-midi module"
  visit "$bridge"
  visit "$target"
  : > "$dir/modules/load"
  for path in "${order[@]}"; do
    cp "$modules/$path" "$dir/modules/"
    [ "$path" = "$target" ] || basename "$path" >> "$dir/modules/load"
  done

  local image=$dir/unpack/tree/boot/vmlinuz-$version
  if python3 "$here/extract_vmlinux.py" "$image" "$dir/vmlinux"; then
    rm "$image"
  else
    mv "$image" "$dir/vmlinux"
  fi
  rm -rf "$dir/unpack"
  echo "$pkg" > "$dir/package"
}

# busybox, wavlift, wavlift_listen and wavlift_seqpeer with their shared libraries and alsa-lib's configuration,
# the modules, the test waves, the cases and /init.
build_initramfs() {
  local root=$work/root busybox lib
  busybox=$(command -v busybox) || fail "busybox is missing (busybox-static)"
  if ldd "$busybox" > /dev/null 2>&1; then fail "$busybox is not the static one (busybox-static)"; fi
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,usr/share/alsa}
  cp "$busybox" "$root/bin/busybox"
  for applet in $("$busybox" --list); do
    [ -e "$root/bin/$applet" ] || ln -s busybox "$root/bin/$applet"
  done
  cp "$build/wavlift" "$build/tests/wavlift_listen" "$build/tests/wavlift_seqpeer" "$root/bin/"
  # The loader stays at its own path; the libraries go to /lib (LD_LIBRARY_PATH).
  while read -r lib; do
    case $lib in
      */ld-linux*) mkdir -p "$root$(dirname "$lib")" && cp -L "$lib" "$root$lib" ;;
      *) cp -L "$lib" "$root/lib/" ;;
    esac
  done < <(ldd "$build/wavlift" "$build/tests/wavlift_listen" "$build/tests/wavlift_seqpeer" |
           awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $1 !~ /:$/ { print $1 }' | sort -u)
  cp /usr/share/alsa/alsa.conf "$root/usr/share/alsa/"
  cp "$cache"/kernel/modules/* "$root/lib/modules/"
  python3 "$here/make_waves.py" "$root/w"
  cp "$here/cases" "$root/cases"
  cp "$here/init" "$root/init"
  chmod +x "$root/init"
  (cd "$root" && find . | "$busybox" cpio -o -H newc 2> /dev/null) | gzip -1 > "$work/initrd.gz"
}

fetch_kernel
rm -rf "$work" && mkdir -p "$work"
build_initramfs
exec python3 "$here/check.py" --build "$build" --work "$work" \
  --kernel "$cache/kernel/vmlinux" --initrd "$work/initrd.gz" --cases "$here/cases" --waves "$work/root/w"
