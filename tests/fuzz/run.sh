#!/usr/bin/env bash
# CI fuzz and memcheck run: builds the fuzz targets with clang and libFuzzer and
# runs each for a bounded time, then runs wavlift and wavlift_capture under
# valgrind memcheck on every exit path, requiring 0 errors and 0 leaks.
#
#   tests/fuzz/run.sh BUILD_DIR
#
# BUILD_DIR gets two builds: fuzz/ (clang-14, ASan + UBSan + libFuzzer) and
# memcheck/ (the default compiler, no sanitizers). FUZZ_SECONDS (default 60)
# bounds each fuzz run. Needs cmake, clang-14, libclang-rt-14-dev, valgrind,
# python3 and the project's own build dependencies.
set -uo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$1"
build_dir=$(cd "$1" && pwd)
fuzz_seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc)
scratch=$(mktemp -d)
passed=0
failed=0

cleanup() {
  # Every child runs in the foreground under timeout; this only catches an
  # interrupted run.
  local pids
  pids=$(jobs -p)
  [[ -n $pids ]] && kill $pids 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

pass() { echo "PASS $*"; passed=$((passed + 1)); }
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

build() {  # name dir cmake-args... -- targets...
  local name=$1 dir=$2
  shift 2
  local args=()
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  if timeout 600 cmake -S "$source_dir" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVLIFT_WERROR=ON "${args[@]}" >"$scratch/$name.log" 2>&1 &&
     timeout 1200 cmake --build "$dir" -j"$jobs" --target "$@" >>"$scratch/$name.log" 2>&1; then
    pass "build $name"
    return 0
  fi
  tail -n 40 "$scratch/$name.log"
  fail "build $name"
  return 1
}

# --- fuzzing --------------------------------------------------------------
fuzz_dir=$build_dir/fuzz
if build fuzz "$fuzz_dir" -DCMAKE_CXX_COMPILER=clang++-14 -DWAVLIFT_SANITIZE=ON -DWAVLIFT_FUZZ=ON \
     -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -- wavlift_wave_fuzz wavlift_cmdline_fuzz; then
  for target in wave cmdline; do
    work=$fuzz_dir/fuzz-work/$target
    findings=$fuzz_dir/fuzz-findings/$target
    rm -rf "$findings"
    mkdir -p "$work" "$findings"
    log=$scratch/fuzz-$target.log
    timeout $((fuzz_seconds + 120)) "$fuzz_dir/tests/fuzz/wavlift_${target}_fuzz" \
      -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -dict="$source_dir/tests/fuzz/$target.dict" -artifact_prefix="$findings/" \
      "$work" "$fuzz_dir/tests/fuzz/corpus/$target" >"$log" 2>&1
    code=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    found=$(find "$findings" -type f | wc -l)
    echo "fuzz $target: ${runs:-0} executions (budget ${fuzz_seconds} s), $found findings, exit $code"
    if [[ $code -eq 0 && $found -eq 0 && -n $runs ]]; then
      pass "fuzz $target"
    else
      grep -E 'ERROR|invariant broken|SUMMARY' "$log" | head -n 20
      find "$findings" -type f | head -n 5
      fail "fuzz $target"
    fi
  done
fi

# --- memcheck on every exit path -----------------------------------------
memcheck_dir=$build_dir/memcheck
if build memcheck "$memcheck_dir" -- wavlift wavlift_capture wavlift_fuzz_corpus; then
  corpus=$memcheck_dir/tests/fuzz/corpus/wave
  capture=$memcheck_dir/tests/wavlift_capture
  wavlift=$memcheck_dir/wavlift

  memcheck() {  # name expected-exit program args...
    local name=$1 expected=$2
    shift 2
    local log=$scratch/memcheck-$name.log
    # 99 stands for an error or a leak; the program's own codes are 0 to 4, 130 and 143.
    timeout 300 valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
      --errors-for-leak-kinds=definite,indirect,possible --log-file="$log" "$@" >"$scratch/out" 2>&1
    local code=$?
    local errors leaked
    errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
    leaked=$(sed -n 's/.*\(definitely\|indirectly\|possibly\) lost: \([0-9,]*\) bytes.*/\2/p' "$log" | tr -d , |
             awk '{s += $1} END {print s + 0}')
    local heap
    heap=$(sed -n 's/.*total heap usage: \(.*\)/\1/p' "$log")
    echo "memcheck $name: exit $code, ${errors:-?} errors, $leaked bytes lost; heap: ${heap:-?}"
    if [[ $code -eq $expected && $errors == 0 && $leaked -eq 0 ]]; then
      pass "memcheck $name"
    else
      grep -v '^==[0-9]*== *$' "$log" | head -n 40
      fail "memcheck $name"
    fi
  }

  memcheck capture-help 0 "$capture"
  memcheck capture-port 1 "$capture" kick.wav -m -5
  memcheck capture-load-missing 2 "$capture" "$scratch/missing.wav"
  memcheck capture-load-broken 2 "$capture" "$corpus/truncated-in-data.wav"
  memcheck capture-format 3 "$capture" "$corpus/pcm-stereo.wav"
  # A FIFO is refused without waiting for a writer; a 4 GB data chunk that
  # a sparse file holds is refused without being read.
  mkfifo "$scratch/pipe.wav"
  memcheck capture-load-fifo 2 "$capture" "$scratch/pipe.wav"
  python3 -c 'import struct, sys
fmt = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 0xFFFFFFFF, b"WAVE", b"fmt ", 16, 1, 1, 44100, 88200, 2, 16,
                  b"data", 0xFFFFFFFF)
open(sys.argv[1], "wb").write(fmt)' "$scratch/long.wav" && truncate -s $((44 + 0xFFFFFFFF)) "$scratch/long.wav"
  memcheck capture-too-long 3 "$capture" "$scratch/long.wav"
  WAVLIFT_CAPTURE=$scratch/sent.bin memcheck capture-transfer 0 "$capture" "$corpus/valid-mono-16bit.wav" -a KICK
  # 8 data bytes: dump header, one packet, the F7 that ends the dump, sample header.
  sent=$(stat -c %s "$scratch/sent.bin" 2>/dev/null || echo 0)
  if [[ $sent -eq $((19 + 122 + 1 + 129)) ]]; then pass "transfer sent $sent bytes"; else fail "transfer sent $sent bytes, not 271"; fi

  # A hostile command line: 1,000 arguments, one of 10,000 characters, a
  # 30-digit number, bytes from 0x80 up, an option with no value.
  hostile=("$scratch/missing.wav" -a "$(printf '%*s' 10000 '' | tr ' ' x)" -n "$(printf '9%.0s' {1..30})"
           -r $'\xe0\xff' "" -x)
  while [[ ${#hostile[@]} -lt 999 ]]; do hostile+=(junk); done
  hostile+=(-p)
  memcheck capture-hostile 2 "$capture" "${hostile[@]}"

  # Three files in one run, through the fake device and with -w into a file:
  # the same bytes; a bad third file, and a file that cannot be created.
  batch=("$corpus/valid-mono-16bit.wav" "$corpus/data-odd-size.wav" "$corpus/data-129-packets.wav" -n 127)
  WAVLIFT_CAPTURE=$scratch/batch.bin memcheck capture-batch 0 "$capture" "${batch[@]}"
  memcheck wavlift-write 0 "$wavlift" "${batch[@]}" -w "$scratch/batch.syx"
  if [[ -s $scratch/batch.bin ]] && cmp -s "$scratch/batch.bin" "$scratch/batch.syx"; then
    pass "-w wrote the bytes the device got"
  else
    fail "-w did not write the bytes the device got"
  fi
  memcheck wavlift-write-bad-third 3 "$wavlift" "${batch[@]:0:2}" "$corpus/pcm-stereo.wav" -w "$scratch/batch.syx"
  memcheck wavlift-write-no-folder 1 "$wavlift" "${batch[@]}" -w "$scratch/none/out.syx"

  memcheck wavlift-help 0 "$wavlift" -h
  # Without a MIDI output the port does not open (1); with one, the missing
  # file ends the run (2). Either way the real backend ran its open path.
  if [[ $(ls /dev/snd/midi* 2>/dev/null | wc -l) -eq 0 ]]; then
    memcheck wavlift-port 1 "$wavlift" "$scratch/missing.wav"
  else
    memcheck wavlift-load 2 "$wavlift" "$scratch/missing.wav"
  fi
fi

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
