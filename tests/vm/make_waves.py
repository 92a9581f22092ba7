#!/usr/bin/env python3
"""Writes the WAV files that the VM test sends, into the folder given.

Short on purpose: the serial MIDI driver takes about 60 ms to drain each
message, so every packet costs that much in the VM.
"""
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import sampler  # noqa: E402  (tests/sampler.py)

# A backup as -g all writes it, from the host's model of the sampler (the
# backup VMs prove wavlift writes these bytes): restored with -n 0 -x -u -i 0.
BACKUP = [["loop=100,1000,0"], ["bits=14", "words=300", "loop=10,290,1"], ["words=240"]]


def chunk(ident, body):
    # RIFF pads odd-sized chunks to an even length with one byte.
    pad = b"\0" if len(body) % 2 else b""
    return ident + struct.pack("<I", len(body)) + body + pad


def fmt_chunk(channels, rate, bits, size=16):
    block = channels * bits // 8
    body = struct.pack("<HHIIHH", 1, channels, rate, rate * block, block, bits)
    # An 18-byte chunk carries ExtraSize 0, as some writers put it.
    return chunk(b"fmt ", body + b"\0\0" if size == 18 else body)


def fmt_24_stereo(rate):
    return chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, rate, rate * 6, 6, 24))


def samples24(frames, seed):
    """Two channels of 24-bit noise from the 16-bit noise, with a low byte."""
    values = struct.unpack("<%dh" % (2 * frames), samples(2 * frames, seed))
    return b"".join(struct.pack("<i", v * 256 + (i * 37) % 256)[:3] for i, v in enumerate(values))


def wave(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def samples(count, seed):
    """Deterministic noise that reaches both ends of the 16-bit range."""
    out = []
    x = seed
    for i in range(count):
        x = (1103515245 * x + 12345) & 0x7FFFFFFF
        out.append((x >> 8) % 65536 - 32768)
    extremes = [0, 32767, -32768, 1, -1, 8191, -8192]
    out[: len(extremes)] = extremes[:count]
    return struct.pack("<%dh" % count, *out)


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    files = {
        # 1001 bytes: 500 whole samples and one odd byte; 9 packets.
        "odd.wav": wave(fmt_chunk(1, 22050, 16), chunk(b"data", samples(500, 1) + b"\x5a")),
        # 2650 bytes, not a multiple of 120: 23 packets, the last one part-filled.
        # An odd-sized LIST chunk between "fmt " and "data" is passed over.
        "short.wav": wave(fmt_chunk(1, 44100, 16, size=18),
                          chunk(b"LIST", b"INFOISFT\x05\0\0\0test\0"),
                          chunk(b"data", samples(1325, 2))),
        # 3600 bytes: exactly 30 full packets.
        "block.wav": wave(fmt_chunk(1, 48000, 16), chunk(b"data", samples(1800, 3))),
        # 15720 bytes: 131 packets, so the packet number runs past 127 to 0.
        "wrap.wav": wave(fmt_chunk(1, 8000, 16), chunk(b"data", samples(7860, 4))),
        # Refused formats.
        "stereo.wav": wave(fmt_chunk(2, 44100, 16), chunk(b"data", samples(200, 5))),
        "eight.wav": wave(fmt_chunk(1, 22050, 8), chunk(b"data", bytes(range(256)))),
        # 476 Hz: a sample period that the header's 21 bits cannot carry.
        "slow.wav": wave(fmt_chunk(1, 476, 16), chunk(b"data", samples(300, 6))),
        # 24-bit stereo, sent with -x as the mono of its channels' mean.
        "stereo24.wav": wave(fmt_24_stereo(11025), chunk(b"data", samples24(300, 8))),
        # A "smpl" chunk after the data: an alternating loop of frames 100 to
        # 899 at unity note 62, sent with -u.
        "looped.wav": wave(fmt_chunk(1, 22050, 16), chunk(b"data", samples(1000, 9)),
                           chunk(b"smpl", struct.pack("<9I", 0, 0, 45351, 62, 0, 0, 0, 1, 0) +
                                 struct.pack("<6I", 0, 1, 100, 899, 0, 0))),
        # 477 Hz and 150 samples: sent, after two warnings.
        "low.wav": wave(fmt_chunk(1, 477, 16), chunk(b"data", samples(150, 7))),
    }
    for n, words in enumerate(BACKUP):
        files["backup/%03d.wav" % n] = sampler.Sender(sampler.SenderScript(words)).wave()
    (folder / "backup").mkdir(exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
    # A FIFO that no one writes to: refused at once, never waited on.
    os.mkfifo(folder / "pipe.wav")


if __name__ == "__main__":
    main()
