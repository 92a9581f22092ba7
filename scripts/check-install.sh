#!/usr/bin/env bash
# Checks what a user gets from a build folder: `cmake --install` into a
# temporary prefix, the manual page (rendered by man, no groff or mandoc
# warnings, every option of the help screen in it), the Debian package from
# `cpack -G DEB` (its files, its Depends on libasound2) and the example tone.
# Usage: scripts/check-install.sh BUILD_DIR   (configured with cmake; it is built here)
# Needs: cmake, man-db (man, groff), dpkg-dev (dpkg-shlibdeps), python3.
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR   (a folder configured with cmake -S . -B BUILD_DIR)"
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    sed 's/^/     /' "$work/out" | head -n 40
  fi
}

# Fails with the unexpected text when the command writes anything on stderr.
quiet_stderr() {
  "$@" 2>"$work/stderr" >/dev/null || return 1
  [ ! -s "$work/stderr" ] || { cat "$work/stderr"; return 1; }
}

build_all() { timeout 1200 cmake --build "$build" -j"$(nproc)"; }
install_prefix() { timeout 120 cmake --install "$build" --prefix "$prefix"; }

installed_files() {
  local expected actual
  expected=$(printf '%s\n' bin/wavlift share/man/man1/wavlift.1.gz)
  actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
  [ "$actual" = "$expected" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$actual"; return 1; }
  [ -x "$prefix/bin/wavlift" ] || { echo "bin/wavlift is not executable"; return 1; }
}

# The installed page is ours, whole.
page_is_ours() { gzip -dc "$prefix/share/man/man1/wavlift.1.gz" | cmp - "$source_dir/man/wavlift.1"; }

installed_help() {
  local code=0
  timeout 20 "$prefix/bin/wavlift" >"$work/help" || code=$?
  [ "$code" -eq 0 ] || { echo "exit code $code"; return 1; }
  grep -q '^Use: wavlift wavefile \[-m|-midiport midiPort\]' "$work/help" || { cat "$work/help"; return 1; }
}

render_page() {
  MANWIDTH=80 LC_ALL=C.UTF-8 timeout 30 man -l "$prefix/share/man/man1/wavlift.1.gz" 2>"$work/stderr" |
    col -bx >"$work/page" || return 1
  [ ! -s "$work/stderr" ] || { cat "$work/stderr"; return 1; }
  local heading
  for heading in NAME SYNOPSIS DESCRIPTION OPTIONS PORTS "EXIT STATUS" EXAMPLES NOTES; do
    grep -qx "$heading" "$work/page" || { echo "no section $heading"; return 1; }
  done
}

# man finds the page where the prefix puts it.
man_finds_page() {
  local found
  found=$(MANPATH=$prefix/share/man timeout 30 man -w wavlift) || return 1
  [ "$found" = "$prefix/share/man/man1/wavlift.1.gz" ] || { echo "man -w gave $found"; return 1; }
}

groff_clean() { quiet_stderr groff -ww -z -man "$source_dir/man/wavlift.1"; }
mandoc_clean() { quiet_stderr mandoc -T lint -W warning "$source_dir/man/wavlift.1"; }

# Every option word of the help screen (-m|-midiport ...), under "Options:"
# and "More options:", has its entry "-m, -midiport" in the page's OPTIONS section.
page_has_every_option() {
  local line words missing=0 found=0
  grep -qx 'Options:' "$work/help" && grep -qx 'More options:' "$work/help" ||
    { echo "help screen not read"; return 1; }
  while read -r line; do
    found=$((found + 1))
    words=$(sed 's/|/, /g' <<<"$line")
    grep -qF -- "$words" "$work/page" || { echo "missing: $words"; missing=1; }
  done < <(sed -n 's/^     \(-[^ ]*\) *: .*/\1/p' "$work/help")
  [ "$found" -gt 0 ] || { echo "no option lines in the help screen"; return 1; }
  return "$missing"
}

# Exit statuses 0 to 4, each with its entry.
page_has_exit_codes() {
  local code
  for code in 0 1 2 3 4; do
    sed -n '/^EXIT STATUS$/,/^EXAMPLES$/p' "$work/page" | grep -Eq "^       $code( |\$)" ||
      { echo "no exit status $code"; return 1; }
  done
}

build_deb() {
  (cd "$build" && timeout 300 cpack -G DEB -B "$work/pkg") || return 1
  deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb')
  [ "$(wc -l <<<"$deb")" -eq 1 ] && [ -n "$deb" ] || { echo "expected one .deb, got: $deb"; return 1; }
}

deb_control() {
  dpkg-deb -I "$deb" >"$work/control" || return 1
  cat "$work/control"
  local field
  for field in "Package: wavlift" "Version: 1.0" "Section: sound" "Architecture: $(dpkg --print-architecture)"; do
    grep -qx " $field" "$work/control" || { echo "no \"$field\""; return 1; }
  done
  grep -Eq '^ Maintainer: .+ <[^>]+>$' "$work/control" || { echo "no maintainer"; return 1; }
  grep -Eq '^ Depends: (.*, )?libasound2( \([^)]*\))?(,|$)' "$work/control" || { echo "no libasound2 in Depends"; return 1; }
}

deb_contents() {
  local expected actual
  expected=$(printf '%s\n' ./usr/bin/wavlift ./usr/share/man/man1/wavlift.1.gz)
  actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  [ "$actual" = "$expected" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$actual"; return 1; }
}

deb_binary_runs() {
  dpkg-deb -x "$deb" "$work/root" || return 1
  local code=0
  timeout 20 "$work/root/usr/bin/wavlift" >"$work/deb-help" || code=$?
  [ "$code" -eq 0 ] || { echo "exit code $code"; return 1; }
  cmp "$work/deb-help" "$work/help"
}

# The committed tone is what the script writes, and its header says
# RIFF/WAVE, PCM, 1 channel, 32000 Hz, 64000 bytes/s, 2-byte frames,
# 16 bits, 16384 data bytes (8192 samples).
tone_matches_script() {
  timeout 60 python3 "$source_dir/examples/make-tone.py" "$work/tone.wav" || return 1
  cmp "$work/tone.wav" "$source_dir/examples/tone.wav" || return 1
  local expected actual
  expected="52494646 24400000 57415645 666d7420 10000000 01000100 007d0000 00fa0000 02001000 64617461 00400000"
  actual=$(head -c 44 "$source_dir/examples/tone.wav" | od -An -v -tx1 | tr -d ' \n' | sed 's/.\{8\}/& /g; s/ $//')
  [ "$actual" = "$expected" ] || { printf 'header %s\n' "$actual"; return 1; }
  [ "$(stat -c %s "$source_dir/examples/tone.wav")" -eq 16428 ]
}

check "build everything the install takes" build_all
check "cmake --install into a temporary prefix" install_prefix
check "installed files: bin/wavlift, share/man/man1/wavlift.1.gz" installed_files
check "installed manual page equals man/wavlift.1" page_is_ours
check "installed wavlift shows its help screen, exit code 0" installed_help
check "man -l renders the page with every section" render_page
check "man finds the page under the prefix" man_finds_page
check "groff -ww finds nothing to warn about" groff_clean
if command -v mandoc >/dev/null; then
  check "mandoc -T lint finds nothing to warn about" mandoc_clean
fi
check "manual page has every option of the help screen" page_has_every_option
check "manual page has exit statuses 0 to 4" page_has_exit_codes
deb=
check "cpack -G DEB builds one package" build_deb
if [ -n "$deb" ]; then
  check "package control: name, version, maintainer, Depends libasound2" deb_control
  check "package holds /usr/bin/wavlift and its manual page only" deb_contents
  check "packaged wavlift shows the same help screen" deb_binary_runs
fi
check "examples/tone.wav is what make-tone.py writes" tone_matches_script

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
