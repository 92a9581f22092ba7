#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into OUTDIR.

OUTDIR/wave/ gets small WAV files, each named by the defect it shows;
OUTDIR/cmdline/ gets command lines (arguments separated by NUL bytes).
"""
import os
import struct
import sys


def chunk(cid, body, size=None):
    """A chunk with its pad byte; size overrides the declared size."""
    declared = len(body) if size is None else size
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", declared) + body + pad


def fmt_body(tag=1, channels=1, rate=22050, bits=16, extra=None):
    align = channels * bits // 8
    body = struct.pack("<HHIIHH", tag, channels, rate, (rate * align) & 0xFFFFFFFF, align, bits)
    if extra is not None:
        body += struct.pack("<H", len(extra)) + extra
    return body


def riff(chunks, size=None):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body) if size is None else size) + body


SAMPLES = struct.pack("<8h", 0, 1000, -1000, 32767, -32768, 1, -1, 12345)
FMT = chunk(b"fmt ", fmt_body())
DATA = chunk(b"data", SAMPLES)
VALID = riff([FMT, DATA])
# Of the extensible format: 22 bytes after the 18 (valid bits, channel mask, GUID of PCM).
EXTENSIBLE = struct.pack("<HI", 16, 4) + bytes.fromhex("0100000000001000800000aa00389b71")


def waves():
    yield "valid-mono-16bit", VALID
    yield "empty-file", b""
    yield "truncated-in-riff-header", VALID[:6]
    yield "truncated-in-fmt-header", VALID[:16]
    yield "truncated-in-fmt-record", VALID[:30]
    yield "truncated-in-data-header", VALID[:40]
    yield "truncated-in-data", VALID[:-3]
    yield "riff-size-smaller-than-file", riff([FMT, DATA], size=12)
    yield "riff-size-larger-than-file", riff([FMT, DATA], size=100000)
    yield "riff-size-0xffffffff", riff([FMT, DATA], size=0xFFFFFFFF)
    yield "data-size-0xffffffff", riff([FMT, chunk(b"data", SAMPLES, size=0xFFFFFFFF)])
    # A recorder that stopped early: neither size set, a lone byte at the end.
    yield "data-and-riff-size-0xffffffff-odd", riff([FMT, chunk(b"data", SAMPLES + b"\x01", size=0xFFFFFFFF)],
                                                    size=0xFFFFFFFF)
    yield "rf64", b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", struct.pack("<QQQI", 60, 16, 8, 0)) \
        + FMT + chunk(b"data", SAMPLES, size=0xFFFFFFFF)
    yield "fmt-size-0xffffffff", riff([chunk(b"fmt ", fmt_body(), size=0xFFFFFFFF), DATA])
    yield "junk-size-0xffffffff-before-fmt", riff([chunk(b"JUNK", b"ab", size=0xFFFFFFFF), FMT, DATA])
    yield "chunk-sizes-sum-past-4gb", riff(
        [chunk(b"JUNK", b"", size=0xFFFFFFF0), chunk(b"LIST", b"", size=0x7FFFFFFF), FMT, DATA],
        size=0xFFFFFFFF)
    yield "odd-chunk-before-fmt", riff([chunk(b"bext", b"abc"), FMT, DATA])
    yield "odd-chunk-between-fmt-and-data", riff([FMT, chunk(b"LIST", b"INFOx"), DATA])
    yield "odd-chunk-without-pad-byte", riff([FMT, b"LIST" + struct.pack("<I", 3) + b"abc", DATA])
    yield "data-before-fmt", riff([DATA, FMT])
    yield "two-fmt-chunks", riff([FMT, chunk(b"fmt ", fmt_body(channels=2)), DATA])
    yield "fmt-0-bytes", riff([chunk(b"fmt ", b""), DATA])
    yield "fmt-14-bytes", riff([chunk(b"fmt ", fmt_body()[:14]), DATA])
    yield "fmt-18-bytes", riff([chunk(b"fmt ", fmt_body(extra=b"")), DATA])
    yield "fmt-40-bytes-extensible", riff([chunk(b"fmt ", fmt_body(tag=0xFFFE, extra=EXTENSIBLE)), DATA])
    yield "fmt-odd-size", riff([chunk(b"fmt ", fmt_body() + b"x"), DATA])
    yield "pcm-8bit", riff([chunk(b"fmt ", fmt_body(bits=8)), DATA])
    yield "pcm-stereo", riff([chunk(b"fmt ", fmt_body(channels=2)), DATA])
    yield "float-32bit", riff([chunk(b"fmt ", fmt_body(tag=3, bits=32)), DATA])
    yield "rate-0", riff([chunk(b"fmt ", fmt_body(rate=0)), DATA])
    yield "rate-1", riff([chunk(b"fmt ", fmt_body(rate=1)), DATA])
    yield "rate-4294967295", riff([chunk(b"fmt ", fmt_body(rate=0xFFFFFFFF)), DATA])
    yield "data-0-bytes", riff([FMT, chunk(b"data", b"")])
    yield "data-1-byte", riff([FMT, chunk(b"data", b"\x7f")])
    yield "data-odd-size", riff([FMT, chunk(b"data", SAMPLES[:7])])
    yield "data-exactly-one-packet", riff([FMT, chunk(b"data", bytes(range(120)))])
    yield "data-one-packet-and-one-byte", riff([FMT, chunk(b"data", bytes(range(121)))])
    yield "data-129-packets", riff([FMT, chunk(b"data", bytes(i % 251 for i in range(129 * 120)))])
    yield "data-past-riff-size", riff([FMT, DATA], size=4 + len(FMT))
    yield "ids-in-wrong-case", riff([chunk(b"FMT ", fmt_body()), chunk(b"DATA", SAMPLES)])
    yield "form-type-not-wave", b"RIFF" + struct.pack("<I", 4) + b"AVI "
    yield "riff-after-other-chunk", chunk(b"JUNK", b"xyz") + VALID
    # Formats that -x converts.
    yield "pcm-12bit-in-16", riff([chunk(b"fmt ", fmt_body(bits=12)[:12] + struct.pack("<HH", 2, 12)), DATA])
    yield "pcm-20bit-in-24-stereo", riff([chunk(b"fmt ", fmt_body(channels=2, bits=20)[:12] + struct.pack("<HH", 6, 20)),
                                          chunk(b"data", bytes(range(60)))])
    yield "pcm-24bit-stereo", riff([chunk(b"fmt ", fmt_body(channels=2, bits=24)), chunk(b"data", bytes(range(60)))])
    # A "smpl" loop for -u, after the data.
    yield "smpl-after-data", riff([FMT, DATA, chunk(b"smpl", struct.pack("<9I", 0, 0, 45351, 60, 0, 0, 0, 1, 0) +
                                                  struct.pack("<6I", 0, 1, 1, 3, 0, 0))])
    yield "float-64bit-6ch", riff([chunk(b"fmt ", fmt_body(tag=3, channels=6, bits=64)),
                                   chunk(b"data", bytes(range(96)))])


def cmdlines():
    words = ["-m", "-midiport", "-n", "-number", "-a", "-name", "-r", "-replay", "-v", "-reverse",
             "-s", "-start", "-e", "-end", "-l", "-loop", "-o", "-loud", "-p", "-pitch", "-c",
             "-crossfade", "-w", "-write", "-g", "-get"]
    yield "file-alone", ["kick.wav"]
    yield "no-arguments", []
    yield "every-option", ["KICK.WAV", "-m", "2", "-n", "7", "-a", "Snare drum 01", "-r", "l", "-v",
                           "yes", "-s", "10", "-e", "900", "-l", "100", "-o", "-50", "-p", "1536",
                           "-c", "1"]
    for w in words:
        yield "option-last-" + w.lstrip("-"), ["kick.wav", w]
    yield "help-in-value-position", ["kick.wav", "-a", "-h"]
    yield "file-not-first", ["-m", "1", "kick.wav"]
    yield "file-129-characters", ["a" * 125 + ".wav"]
    yield "file-128-characters", ["a" * 124 + ".wav"]
    yield "argument-10000-characters", ["kick.wav", "-a", "x" * 10000]
    yield "number-30-digits", ["kick.wav", "-n", "9" * 30, "-p", "1" * 30]
    yield "number-negative-30-digits", ["kick.wav", "-s", "-" + "9" * 30]
    yield "number-2-to-the-31", ["kick.wav", "-m", "2147483648"]
    yield "empty-arguments", ["kick.wav", "", "-n", "", "-a", ""]
    yield "bytes-0x80-and-above", ["k\xe9\xff.wav", "-a", "\x80\x81\xfe\xff", "-r", "\xe0"]
    yield "three-files", ["kick.wav", "snare.wav", "-a", "x.wav", "HAT.WAV", "-w", "out.syx"]
    yield "get-edges", ["s0.wav", "-g", "0", "-get", "127", "-i", "0"]
    yield "get-out-of-range", ["s0.wav", "-G", "128", "-n", "5"]
    yield "get-list", ["backup", "-g", "0-3,7", "-i", "0"]
    yield "get-all", ["backup", "-get", "ALL", "-i", "0"]
    yield "get-list-refused", ["backup", "-g", "5-2,,1-x", "-i", "0"]
    yield "1000-arguments", ["kick.wav"] + ["-x"] * 998 + ["-n", "5"]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_corpus.py OUTDIR")
    out = sys.argv[1]
    for folder, items, ext, encode in (
            ("wave", waves(), ".wav", lambda b: b),
            ("cmdline", cmdlines(), ".args", lambda a: "\0".join(a).encode("latin-1"))):
        os.makedirs(os.path.join(out, folder), exist_ok=True)
        for name, item in items:
            with open(os.path.join(out, folder, name + ext), "wb") as f:
                f.write(encode(item))


if __name__ == "__main__":
    main()
