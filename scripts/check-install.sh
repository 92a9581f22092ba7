#!/usr/bin/env bash
# Checks what a user gets from a build folder: `cmake --install` into a
# temporary prefix, the manual page (rendered by man, no groff or mandoc
# warnings, every option of the help screen in it), the bash completion (as
# bash-completion loads it), the copyright file (wavlift's licence and
# libsamplerate's notice), the Debian package from `cpack -G DEB` (its files,
# its licences, its Depends on libasound2 and libsamplerate0), the example
# tone and, given a second folder, the Windows zip that `cpack` makes from a
# MinGW cross build there, with the notice of the libsamplerate built into it.
# Usage: scripts/check-install.sh BUILD_DIR [WIN_BUILD_DIR]
#   BUILD_DIR is configured with cmake and built here; WIN_BUILD_DIR is
#   configured for the cross build when it is not yet, built, and keeps the zip.
# Needs: cmake, man-db (man, groff), dpkg-dev (dpkg-shlibdeps), file,
# bash-completion, python3; for the zip g++-mingw-w64-x86-64.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR [WIN_BUILD_DIR]   (BUILD_DIR configured with cmake -S . -B BUILD_DIR)"
  exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
win_build=
if [ $# -eq 2 ]; then
  mkdir -p "$2" && win_build=$(cd "$2" && pwd) || exit 2
fi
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
  expected=$(printf '%s\n' bin/wavlift share/bash-completion/completions/wavlift \
    share/doc/wavlift/copyright share/man/man1/wavlift.1.gz)
  actual=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
  [ "$actual" = "$expected" ] || { printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$actual"; return 1; }
  [ -x "$prefix/bin/wavlift" ] || { echo "bin/wavlift is not executable"; return 1; }
}

# The text of a paragraph's field in Debian's machine-readable form: the
# lines after "License: NAME" up to the paragraph's end, unindented, " ." as
# an empty line.
debian_field_text() { sed -n "/^License: $2\$/,/^\$/{/^License: /d; /^\$/d; s/^ //; s/^\\.\$//; p}" "$1"; }

# The copyright file is LICENSE in Debian's machine-readable form: the holder
# of its "Copyright (c)" line, then the licence text indented by one space;
# and LICENSE.libsamplerate, the notice of the library it links, whole.
copyright_is_license() {
  local file=$1 holder
  holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
  [ -n "$holder" ] || { echo "LICENSE has no Copyright (c) line"; return 1; }
  grep -qx "Copyright: $holder" "$file" || { echo "no \"Copyright: $holder\""; cat "$file"; return 1; }
  grep -qx "License: Expat" "$file" || { echo "no \"License: Expat\""; cat "$file"; return 1; }
  diff <(debian_field_text "$file" Expat) \
       <(sed '1,/^Copyright (c) /d' "$source_dir/LICENSE" | sed '1{/^$/d}') || return 1
  grep -qx "License: BSD-2-clause" "$file" || { echo "no \"License: BSD-2-clause\""; cat "$file"; return 1; }
  diff <(debian_field_text "$file" BSD-2-clause) "$source_dir/LICENSE.libsamplerate"
}
installed_copyright() { copyright_is_license "$prefix/share/doc/wavlift/copyright"; }

# Completes the words after COMMAND as bash does at the end of that line:
# complete COMMAND WORD... (the last word is the one being completed).
complete_words() {
  bash -c '
    . /usr/share/bash-completion/bash_completion || exit 1
    __load_completion wavlift || { echo "bash-completion found no completion for wavlift"; exit 1; }
    function=$(complete -p wavlift | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    [ -n "$function" ] || { complete -p wavlift; exit 1; }
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' bash "$@"
}

# bash-completion finds the completion under the prefix (as it does under
# /usr/local and ~/.local); option words come from the help screen of the
# program completed, .wav files (any case) and folders for every wave file.
completion_works() {
  local got fake=$work/fake-bin
  local -x XDG_DATA_DIRS=$prefix/share
  cmp "$prefix/share/bash-completion/completions/wavlift" "$source_dir/completion/wavlift" || return 1
  got=$(PATH=$prefix/bin:$PATH complete_words wavlift -) || { echo "$got"; return 1; }
  local word
  for word in -m -midiport -n -number -a -name -r -replay -v -reverse -s -start -e -end \
              -l -loop -o -loud -p -pitch -c -crossfade '-?' -h -help -w -write -x -convert \
              -f -rate -u -useloop -i -midiin -g -get --version; do
    grep -qxF -- "$word" <<<"$got" || { printf 'no %s in:\n%s\n' "$word" "$got"; return 1; }
  done
  got=$(PATH=$prefix/bin:$PATH complete_words wavlift tone.wav -mi) || return 1
  [ "$got" = "$(printf '%s\n' -midiin -midiport)" ] || { printf '"-mi" gave:\n%s\n' "$got"; return 1; }
  # A help screen with one more option gives that option too.
  mkdir -p "$fake"
  printf '#!/bin/sh\n"%s" "$@"\necho "     -z|-zap       : One more option."\n' "$prefix/bin/wavlift" >"$fake/wavlift"
  chmod +x "$fake/wavlift"
  got=$(PATH=$fake:$PATH complete_words wavlift -z) || return 1
  [ "$got" = "$(printf '%s\n' -z -zap)" ] || { printf '"-z" gave:\n%s\n' "$got"; return 1; }
  mkdir -p "$work/files/folder"
  touch "$work/files/"{a.wav,B.WAV,c.txt,wav,'d e.Wav'}
  got=$(cd "$work/files" && complete_words wavlift '') || return 1
  [ "$got" = "$(printf '%s\n' B.WAV a.wav 'd e.Wav' folder)" ] || { printf 'first argument gave:\n%s\n' "$got"; return 1; }
  # Further files anywhere after options, but not an option's value; any file for -w's.
  local line before
  for line in "a.wav" "a.wav -n 4" "a.wav -x" "a.wav B.WAV -s 10"; do
    read -ra before <<<"$line"
    got=$(cd "$work/files" && complete_words wavlift "${before[@]}" '') || return 1
    [ "$got" = "$(printf '%s\n' B.WAV a.wav 'd e.Wav' folder)" ] || { printf '"%s" gave:\n%s\n' "$line" "$got"; return 1; }
  done
  # Numbers, names and letters: no file.
  local option
  for option in -A -n -f -rate -i -midiin; do
    got=$(cd "$work/files" && complete_words wavlift a.wav "$option" '') || return 1
    [ -z "$got" ] || { printf 'the value of %s gave:\n%s\n' "$option" "$got"; return 1; }
  done
  # -g: a number, a list or the word all.
  for option in -g -GET; do
    got=$(cd "$work/files" && complete_words wavlift backup "$option" a) || return 1
    [ "$got" = all ] || { printf 'the value of %s gave:\n%s\n' "$option" "$got"; return 1; }
  done
  got=$(cd "$work/files" && complete_words wavlift a.wav -W '') || return 1
  [ "$got" = "$(printf '%s\n' B.WAV a.wav c.txt 'd e.Wav' folder wav)" ] || { printf 'the value of -W gave:\n%s\n' "$got"; return 1; }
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
  for code in 0 1 2 3 4 5; do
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
  grep -qx ' Maintainer: the wavlift authors' "$work/control" || { echo "maintainer is not the project"; return 1; }
  local package
  for package in libasound2 libsamplerate0; do
    grep -Eq "^ Depends: (.*, )?$package( \\([^)]*\\))?(,|\$)" "$work/control" || { echo "no $package in Depends"; return 1; }
  done
}

deb_contents() {
  local expected actual
  expected=$(printf '%s\n' ./usr/bin/wavlift ./usr/share/bash-completion/completions/wavlift \
    ./usr/share/doc/wavlift/copyright ./usr/share/man/man1/wavlift.1.gz)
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

deb_license() {
  copyright_is_license "$work/root/usr/share/doc/wavlift/copyright" || return 1
  cmp "$work/root/usr/share/bash-completion/completions/wavlift" "$source_dir/completion/wavlift"
}

# The zip that cpack makes from the MinGW cross build: one folder with
# wavlift.exe (a 64-bit console program), README.md, LICENSE and
# LICENSE.libsamplerate, the last three as in the sources, the notice also as
# in the library's source the cross build fetched.
win_zip() {
  if [ ! -f "$win_build/CMakeCache.txt" ]; then
    timeout 600 cmake -S "$source_dir" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DWAVLIFT_WERROR=ON || return 1
  fi
  timeout 1200 cmake --build "$win_build" -j"$(nproc)" || return 1
  rm -f "$win_build"/wavlift-*.zip
  (cd "$win_build" && timeout 300 cpack) || return 1
  local zip
  zip=$(find "$win_build" -maxdepth 1 -name 'wavlift-*.zip')
  [ "$(wc -l <<<"$zip")" -eq 1 ] && [ -n "$zip" ] || { echo "expected one zip, got: $zip"; return 1; }
  python3 - "$zip" "$work/zip" <<'PY' || return 1
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    print("\n".join(names))
    z.extractall(sys.argv[2])
PY
  local top
  top=$(basename "$zip" .zip)
  [ "$(cd "$work/zip" && find . -type f | LC_ALL=C sort)" = "$(printf './%s\n' "$top/LICENSE" "$top/LICENSE.libsamplerate" "$top/README.md" "$top/wavlift.exe")" ] ||
    { echo "expected $top/ with LICENSE, LICENSE.libsamplerate, README.md, wavlift.exe"; return 1; }
  cmp "$work/zip/$top/LICENSE" "$source_dir/LICENSE" && cmp "$work/zip/$top/README.md" "$source_dir/README.md" &&
    cmp "$work/zip/$top/LICENSE.libsamplerate" "$source_dir/LICENSE.libsamplerate" || return 1
  local fetched
  fetched=$(find "$win_build/libsamplerate" -maxdepth 2 -path '*/libsamplerate-*/COPYING')
  [ -n "$fetched" ] || { echo "no libsamplerate source in $win_build/libsamplerate"; return 1; }
  cmp "$work/zip/$top/LICENSE.libsamplerate" "$fetched" || { echo "the notice is not the one of $fetched"; return 1; }
  local type
  type=$(file -b "$work/zip/$top/wavlift.exe") || return 1
  echo "wavlift.exe: $type"
  grep -q '^PE32+ executable (console) x86-64' <<<"$type"
}

# The committed tone is what the script writes, and its header says
# RIFF/WAVE, PCM, 1 channel, 16000 Hz, 32000 bytes/s, 2-byte frames,
# 16 bits, 16384 data bytes (8192 samples).
tone_matches_script() {
  timeout 60 python3 "$source_dir/examples/make-tone.py" "$work/tone.wav" || return 1
  cmp "$work/tone.wav" "$source_dir/examples/tone.wav" || return 1
  local expected actual
  expected="52494646 24400000 57415645 666d7420 10000000 01000100 803e0000 007d0000 02001000 64617461 00400000"
  actual=$(head -c 44 "$source_dir/examples/tone.wav" | od -An -v -tx1 | tr -d ' \n' | sed 's/.\{8\}/& /g; s/ $//')
  [ "$actual" = "$expected" ] || { printf 'header %s\n' "$actual"; return 1; }
  [ "$(stat -c %s "$source_dir/examples/tone.wav")" -eq 16428 ]
}

# The README's plain build warns but never stops on a warning: a newer
# compiler's new warning must not keep a user from building a release.
plain_build_warns_only() {
  timeout 600 cmake -S "$source_dir" -B "$work/plain" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return 1
  grep -q -- '-Wall -Wextra' "$work/plain/compile_commands.json" || { echo "no -Wall -Wextra"; return 1; }
  ! grep -- '-Werror' "$work/plain/compile_commands.json" | head -n 3
}

check "build everything the install takes" build_all
check "the README's plain build warns without -Werror" plain_build_warns_only
check "cmake --install into a temporary prefix" install_prefix
check "installed files: bin/wavlift, its manual page, completion and copyright" installed_files
check "installed copyright file holds LICENSE and libsamplerate's notice" installed_copyright
check "bash completion: loaded from the prefix, options from -h, .wav files, -w's file, no file for a number" completion_works
check "installed manual page equals man/wavlift.1" page_is_ours
check "installed wavlift shows its help screen, exit code 0" installed_help
check "man -l renders the page with every section" render_page
check "man finds the page under the prefix" man_finds_page
check "groff -ww finds nothing to warn about" groff_clean
if command -v mandoc >/dev/null; then
  check "mandoc -T lint finds nothing to warn about" mandoc_clean
fi
check "manual page has every option of the help screen" page_has_every_option
check "manual page has exit statuses 0 to 5" page_has_exit_codes
deb=
check "cpack -G DEB builds one package" build_deb
if [ -n "$deb" ]; then
  check "package control: name, version, maintainer, Depends libasound2 and libsamplerate0" deb_control
  check "package holds wavlift, its manual page, completion and copyright only" deb_contents
  check "packaged wavlift shows the same help screen" deb_binary_runs
  check "package's copyright holds LICENSE and libsamplerate's notice, its completion is ours" deb_license
fi
if [ -n "$win_build" ]; then
  check "cpack zips wavlift.exe, README.md, LICENSE and libsamplerate's notice for Windows" win_zip
fi
check "examples/tone.wav is what make-tone.py writes" tone_matches_script

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
