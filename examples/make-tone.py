#!/usr/bin/env python3
"""Writes a short 16-bit mono WAV tone for trying wavlift out.

Usage: make-tone.py [OUT.wav]   (default: tone.wav beside this script)

A 250 Hz sine at 16000 Hz is exactly 64 samples a cycle; 8192 samples are
128 whole cycles, so the tone starts and ends on a zero crossing and any loop
of a multiple of 64 samples joins without a click. 16000 Hz is below
26214 Hz, the highest rate the Akai sample header carries whole. Half of
full scale leaves headroom. The output is the same on every run.
"""

import math
import os
import struct
import sys
import wave

RATE = 16000
FREQUENCY = 250
SAMPLES = 8192
AMPLITUDE = 16384


def tone_frames():
    values = (round(AMPLITUDE * math.sin(2 * math.pi * FREQUENCY * i / RATE)) for i in range(SAMPLES))
    return b"".join(struct.pack("<h", v) for v in values)


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make-tone.py [OUT.wav]\n")
        return 2
    out = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "tone.wav")
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(tone_frames())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
