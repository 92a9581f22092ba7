#!/usr/bin/env python3
"""Runs the Windows wavlift.exe under Wine through the capture driver and
checks what reached the driver against bytes computed here, independently of
the program's own encoders.

Called by run.sh, which has built the .exe and the driver and set up the Wine
prefix (WINEPREFIX and the other Wine variables are in the environment).
Prints one line per check and last "N passed, M failed"; exits 1 on failure.
"""
import argparse
import itertools
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import sampler  # noqa: E402  (tests/sampler.py: the sampler asked for a sample)

WINE_TIMEOUT = 120  # seconds for one wine call; the longest run takes about 8
WIRE_US = 320  # the driver's wire time per byte: 10 bits at 31250 baud
CALLBACK_EVENT = 0x00050000  # mmsystem.h: midiOutOpen signals an event

# ---------------------------------------------------------------------------
# The sampler's byte layouts, written out again for the test.


def split8(value):
    value &= 0xFF
    return bytes([value & 0x7F, value >> 7])


def split16(value):
    value &= 0xFFFF
    return split8(value) + split8(value >> 8)


def split32(value):
    value &= 0xFFFFFFFF
    return b"".join(split8(value >> shift) for shift in (0, 8, 16, 24))


def pack21(value):
    return bytes([value & 0x7F, (value >> 7) & 0x7F, (value >> 14) & 0x7F])


def sample14(sample):
    scaled = (sample + 32768) * 16383 // 65535
    return bytes([scaled >> 7, scaled & 0x7F])


def xor_of(data):
    result = 0
    for byte in data:
        result ^= byte
    return result


def dump_header(number, rate, data_bytes):
    # Numbers go out as their low 7 bits: a data byte, never a status byte.
    count = pack21(data_bytes >> 1)
    return (bytes([0xF0, 0x7E, 0x01, number & 0x7F, 0x00, 0x0E]) + pack21(10**9 // rate) + count +
            pack21(0) + count + b"\x00")


def data_packets(data):
    assert len(data) % 2 == 0, "fixtures hold whole samples"
    packets = []
    for number, first in enumerate(range(0, len(data), 120)):
        body = b""
        for offset in range(first, first + 120, 2):
            if offset < len(data):
                body += sample14(struct.unpack_from("<h", data, offset)[0])
            else:
                body += b"\x00\x00"
        packets.append(bytes([number % 128]) + body + bytes([xor_of(body)]))
    return packets


def sample_header(s, rate, data_bytes):
    """s: the settings after fitting (number, name as bytes, pitch, loud,
    replay, reverse, crossfade, start, end, loop)."""
    name = s["name"]
    message = bytes([0xF0, 0x47, 0x01, 0x0A, 0x40, s["number"] & 0x7F, 0x00])
    message += b"".join(split8(name[j] if j < len(name) else 0x20) for j in range(10))
    message += split8(0x20) * 6
    message += split32(data_bytes >> 1) + split16(rate * 5 // 2) + split16(s["pitch"])
    message += split8(s["loud"]) + (b"\x7f\x01" if s["loud"] < 0 else b"\x00\x00")
    message += split8(ord(s["replay"])) + split8(0)
    message += split32(s["end"]) + split32(s["start"]) + split32(s["loop"])
    message += split16(146) + split8(s["crossfade"]) + split8(ord(s["reverse"]))
    message += split32(0) * 2 + bytes(6) + b"\x40\x01" + split32(0)
    message += bytes([xor_of(message[7:127]), 0xF7])
    assert len(message) == 129
    return message


def mark_count(data_bytes, packets=None):
    """The marks printed before the first packets (all by default)."""
    step = data_bytes // 79
    count = 0
    for first in range(0, data_bytes, 120)[:packets]:
        for offset in range(first, first + 120, 2):
            if step == 0 or offset % step == 0 or (offset + 1) % step == 0:
                count += 1
    return count


def fit_points(s, data_bytes):
    samples = data_bytes // 2
    if s["start"] <= 0 or s["start"] >= samples:
        s["start"] = 0
    if s["end"] <= 0 or s["end"] < s["start"] or s["end"] > samples:
        s["end"] = samples
    if s["loop"] > s["end"] or s["loop"] < s["start"]:
        s["loop"] = s["end"] - 4
    return s


def crlf(text):
    return text.replace(b"\n", b"\r\n")


def report_text(wavefile, s, data_bytes):
    replay = {"A": b"Alternating", "L": b"Looping", "O": b"One shot"}[s["replay"]]
    reverse = {"N": b"no", "R": b"yes"}[s["reverse"]]
    text = b'\ndumping: %s as [%d] "%s"\n\n' % (wavefile, s["number"], s["name"])
    text += b"       bytes: %-12d     samples: %-12d        pitch: %-12d\n" % (
        data_bytes, data_bytes // 2, s["pitch"])
    text += b" replay mode: %-12s    reversed: %-12s     loudness: %-12d\n" % (
        replay, reverse, s["loud"])
    text += b"sample start: %-12d  sample end: %-12d  loop-length: %-12d\n\n" % (
        s["start"], s["end"], s["loop"])
    return crlf(text)


# The whole help screen of a system without ports, shared with the C++ tests;
# the port lines go under the option that takes a port.
HELP_SCREEN = (Path(__file__).resolve().parent.parent / "help_screen.txt").read_bytes()
PORTS_AFTER = b"Choose one from this list:\n"


def help_text(ansi_names):
    ports = b"".join(b"                     (%d) %s\n" % (i, name) for i, name in enumerate(ansi_names))
    at = HELP_SCREEN.index(PORTS_AFTER) + len(PORTS_AFTER)
    return crlf(HELP_SCREEN[:at] + ports + HELP_SCREEN[at:])


def same_help(out, ansi_names):
    """The whole help screen of the shared fixture, More options too, with
    these output ports listed."""
    same(out, help_text(ansi_names), "help screen")


# ---------------------------------------------------------------------------
# Fixtures: real WAV files on disk.


def tone(count, rate):
    """A decaying two-tone sound; the first five samples are the extremes."""
    samples = [0, 1000, -1000, 32767, -32768]
    for i in range(5, count):
        t = i / rate
        value = 0.7 * math.sin(2 * math.pi * 440 * t) + 0.25 * math.sin(2 * math.pi * 1375 * t)
        samples.append(int(32767 * value * math.exp(-3 * t)))
    return struct.pack("<%dh" % count, *samples)


def write_wave(path, data, rate=22050, channels=1, width=2):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def write_riff(path, chunks):
    body = b"WAVE" + b"".join(
        cid + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")
        for cid, data in chunks)
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def pcm_format(rate, channels=1, bits=16, tag=1):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


# ---------------------------------------------------------------------------
# Running wavlift.exe under Wine and reading the driver's log.


class Event:
    def __init__(self, line):
        stamp, self.kind, rest = (line.split(" ", 2) + [""])[:3]
        self.us = int(stamp)
        self.fields = {}
        if self.kind == "LOAD" and " exe=" in rest:
            rest, self.fields["exe"] = rest.split(" exe=", 1)
        for item in rest.split():
            key, _, value = item.partition("=")
            self.fields[key] = value

    def __getitem__(self, key):
        return self.fields[key]

    def data(self):
        return bytes.fromhex(self.fields["bytes"])


class Run:
    def __init__(self, code, out, err, events):
        self.code, self.out, self.err, self.events = code, out, err, events

    def of(self, *kinds):
        return [e for e in self.events if e.kind in kinds]

    def sent(self):
        return self.of("LONGDATA", "DATA")


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def windows_path(path):
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Wine:
    def __init__(self, exe, work, probe, linux, unit_tests):
        self.exe, self.work, self.probe_exe, self.linux, self.runs = exe, work, probe, linux, 0
        self.unit_tests = unit_tests

    def run(self, args, devices=1, names=(), close_busy=0, winmm_trace=False, fail_long=0, hang_long=0,
            interrupt_after=None, in_devices=0, in_names=(), in_busy=0, in_reset_ends=0, script=(), wire_us=WIRE_US,
            exe=None, locale=None):
        """script: the lines of the driver's script (what the other end sends); in_reset_ends: the
        driver ends an exclusive at a reset; locale: the environment that gives Wine another locale,
        and so another ANSI code page."""
        exe = exe or self.exe
        self.runs += 1
        log = self.work / ("run%02d.log" % self.runs)
        if log.exists():
            log.unlink()
        script_path = log.with_suffix(".script")
        script_path.write_text("".join(line + "\n" for line in script))
        env = dict(os.environ)
        env.update(WINECAP_LOG=windows_path(log), WINECAP_DEVICES=str(devices),
                   WINECAP_NAMES="|".join(names), WINECAP_WIRE_US=str(wire_us),
                   WINECAP_CLOSE_BUSY=str(close_busy), WINECAP_FAIL_LONG=str(fail_long),
                   WINECAP_HANG_LONG=str(hang_long), WINECAP_IN_DEVICES=str(in_devices),
                   WINECAP_IN_BUSY=str(in_busy), WINECAP_IN_RESET_ENDS=str(in_reset_ends),
                   WINECAP_SCRIPT=windows_path(script_path))
        if in_names:
            env["WINECAP_IN_NAMES"] = "|".join(in_names)
        if locale:
            env.update(locale)
        if winmm_trace:
            env["WINEDEBUG"] = "-all,trace+winmm"
        command = ["timeout", "-k", "10", str(WINE_TIMEOUT), "wine", str(exe)] + list(args)
        # Files, not pipes: a Wine service started by this run would keep a
        # pipe open after wavlift.exe has ended.
        out_path, err_path = log.with_suffix(".out"), log.with_suffix(".err")
        signalled = None
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            process = subprocess.Popen(command, cwd=self.work, env=env, stdout=out, stderr=err)
            if interrupt_after is not None:
                # timeout hands SIGINT on to Wine, which gives the program a
                # CTRL_C_EVENT on a thread of its own, as a console would.
                time.sleep(interrupt_after)
                process.send_signal(signal.SIGINT)
                signalled = time.monotonic()
            returncode = process.wait(timeout=WINE_TIMEOUT + 30)
        expect(returncode != 124, "wine timed out after %d s" % WINE_TIMEOUT)
        events = [Event(line) for line in log.read_text("latin-1").splitlines()] if log.exists() else []
        loads = [e for e in events if e.kind == "LOAD"]
        expect(len(loads) == 1 and loads[0]["exe"].lower().endswith(exe.name.lower()),
               "the driver should be loaded once, by %s: %s (exit code %d, %s, stdout %r, stderr %r)" %
               (exe.name, [e.fields for e in loads], returncode,
                "%d log lines" % len(events) if log.exists() else "no log", out_path.read_bytes()[-300:],
                err_path.read_bytes()[-1500:]))
        expect(int(loads[0]["reactions"]) == len(script) and not [e for e in events if e.kind == "SCRIPT_ERROR"],
               "the driver refused script lines: %s" % [e.fields for e in events if e.kind == "SCRIPT_ERROR"])
        run = Run(returncode, out_path.read_bytes(), err_path.read_bytes(), events)
        # Wine's own ending included.
        run.ended_after_signal = time.monotonic() - signalled if signalled is not None else None
        return run

    def probe(self, args, script=(), in_devices=1, **settings):
        """A run of the input probe; its lines are in run.lines, and the
        input calls it made are checked against winmm's documented order."""
        run = self.run(args, exe=self.probe_exe, script=script, in_devices=in_devices, **settings)
        expect(run.code == 0, "probe exit code %d: %r" % (run.code, run.out[-300:]))
        run.lines = [ProbeLine(line) for line in run.out.decode("cp1252").splitlines()]
        input_calls_in_order(run)
        return run


def after_banner(out):
    """The output after the banner line, which must open it."""
    expect(out.startswith(b"\r\nWAVLIFT v1.0"), "no banner first: %r" % out[:60])
    end = out.find(b"\r\n", 2)
    expect(end > 0, "banner line not ended: %r" % out[:80])
    return out[end + 2:]


def same(actual, expected, what):
    if actual == expected:
        return
    at = next((i for i in range(min(len(actual), len(expected))) if actual[i] != expected[i]),
              min(len(actual), len(expected)))
    raise Failure("%s differs at byte %d (lengths %d and %d):\n  got      %r\n  expected %r" %
                  (what, at, len(actual), len(expected), actual[max(0, at - 40):at + 40],
                   expected[max(0, at - 40):at + 40]))


def nothing_sent(run):
    expect(run.sent() == [], "bytes reached the device: %s" % [e.fields for e in run.sent()])


# ---------------------------------------------------------------------------
# The checks.

CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


@check
def reference_bytes(wine, fx):
    """the test's own encoders reproduce known messages byte for byte"""
    same(dump_header(1, 44100, 88200),
         bytes.fromhex("F07E0101000E133101445802000000445802 00"), "dump header of 1 s at 44100 Hz")
    packet = data_packets(struct.pack("<5h", 0, 1000, -1000, 32767, -32768))[0]
    same(packet[:11], bytes.fromhex("003F7F41793E057F7F0000"), "packet of 0, 1000, -1000, 32767, -32768")
    same(data_packets(bytes(120) * 129)[128][:1], b"\x00", "number of the 129th packet")
    kick = dict(number=1, name=b"KICK", pitch=960, loud=0, replay="O", reverse="N", crossfade=0,
                start=0, end=44100, loop=0)
    same(sample_header(kick, 44100, 88200), bytes.fromhex(
        "F047010A400100 4B00490043004B00 200020002000200020002000"  # head, name
        "200020002000200020002000"  # six more spaces
        "44002C0100000000 2A012E01 40010300 0000 0000 4F00 0000"  # count, rate, pitch, loudness, replay
        "44002C0100000000 0000000000000000 0000000000000000"  # end, start, loop
        "12010000 0000 4E00 0000000000000000 0000000000000000 000000000000 4001"
        "0000000000000000 1F F7"), "sample header of KICK")
    expect([mark_count(n) for n in (88200, 9480, 1000, 10)] == [80, 79, 90, 60], "mark counts")


@check
def runs_alone(wine, fx):
    """wavlift.exe is 64-bit and needs no MinGW runtime DLL: it imports system DLLs only"""
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(wine.exe)], stdout=subprocess.PIPE,
                          check=True, timeout=60).stdout
    expect(b"file format pei-x86-64" in dump, "not a 64-bit Windows executable")
    dlls = sorted({name.lower() for name in re.findall(rb"DLL Name: (\S+)", dump)})
    expect(dlls == [b"kernel32.dll", b"msvcrt.dll", b"winmm.dll"], "imports %s" % dlls)
    return "imports " + ", ".join(d.decode() for d in dlls)


@check
def help_lists_devices(wine, fx):
    """help screen without arguments lists the driver's three devices by number and ANSI name"""
    names = ["Ünïcode Port", "Port name of 31 characters ABCD", ""]
    expect(len(names[1]) == 31, "the long name fills szPname")
    run = wine.run([], devices=3, names=names[:2])
    expect(run.code == 0, "exit code %d" % run.code)
    ansi = [names[0].encode("cp1252"), names[1].encode(), b"Capture 2"]
    same_help(after_banner(run.out), ansi)
    expect(run.of("OPEN") == [], "help opened a device")
    nothing_sent(run)


@check
def no_devices(wine, fx):
    """no output device: empty port list; a run ends with exit code 1, says why, and sends nothing"""
    run = wine.run(["-h"], devices=0)
    expect(run.code == 0, "help exit code %d" % run.code)
    same_help(after_banner(run.out), [])
    run = wine.run([fx["short"].name], devices=0)
    expect(run.code == 1, "exit code %d" % run.code)
    same(after_banner(run.out), b"\r\nerror: could not open MIDI out port 0\r\n", "output")
    same(run.err, b"wavlift: this machine has no MIDI output port\r\n", "reason on stderr")
    expect([e for e in run.of("OPEN") if e["result"] == "0"] == [], "a device opened")
    nothing_sent(run)


@check
def twelve_of_fourteen(wine, fx):
    """fourteen devices: the help screen lists devices 0 to 11 only"""
    names = ["Port %02d" % i for i in range(14)]
    run = wine.run(["-?"], devices=14, names=names)
    expect(run.code == 0, "exit code %d" % run.code)
    same_help(after_banner(run.out), [n.encode() for n in names[:12]])


def transfer_check(run, wavefile, settings, rate, data, port):
    """Exit code, console text, the exact stream, message boundaries, the calls
    around each message and the pauses; returns the pause figures."""
    return batch_check(run, [(wavefile, settings, rate, data)], port)


END_OF_DUMP = b"\xF7"  # after the last block, a message of its own


def sample_stream(settings, rate, data):
    """The messages of one sample, and its settings as fitted to its wave."""
    s = fit_points(dict(settings), len(data))
    return [dump_header(s["number"], rate, len(data))] + data_packets(data) + \
        [END_OF_DUMP, sample_header(s, rate, len(data))], s


def batch_check(run, samples, port):
    """transfer_check for the samples of one run (wavefile, settings, rate,
    data), sent one after the other, 500 ms apart."""
    expect(run.code == 0, "exit code %d, output %r" % (run.code, run.out[-200:]))
    console, messages, counts = b"", [], []
    for wavefile, settings, rate, data in samples:
        sample, s = sample_stream(settings, rate, data)
        console += report_text(wavefile, s, len(data)) + b"|" * mark_count(len(data))
        messages += sample
        counts.append(len(sample))
    same(after_banner(run.out), console, "report and marks")

    longs = run.of("LONGDATA")
    same(b"".join(e.data() for e in longs), b"".join(messages), "stream")
    expect([len(e.data()) for e in longs] == [len(m) for m in messages],
           "message boundaries: %s" % [len(e.data()) for e in longs][:8])

    # The program's own calls, in its order; DONE comes from the driver's thread.
    calls = [e for e in run.events if e.kind in ("OPEN", "CLOSE", "PREPARE", "LONGDATA",
                                                 "UNPREPARE", "DATA", "RESET")]
    expected_kinds = ["OPEN"] + ["PREPARE", "LONGDATA", "UNPREPARE"] * len(messages) + ["CLOSE"]
    expect([e.kind for e in calls] == expected_kinds,
           "calls: %s" % " ".join(e.kind for e in calls[:12]))
    # CALLBACK_EVENT: winmm signals an event of the program's, calling nothing.
    expect(calls[0]["dev"] == str(port) and calls[0]["flags"] == "%08X" % CALLBACK_EVENT,
           "opened %s with flags %s" % (calls[0]["dev"], calls[0]["flags"]))
    bad = [e.fields for e in calls if e.fields.get("result") != "0"]
    expect(bad == [], "refused calls: %s" % bad[:3])
    busy = [i for i, e in enumerate(longs) if e["pending"] != "0"]
    expect(busy == [], "messages handed over while another was on the wire: %s" % busy[:5])

    dones = run.of("DONE")
    expect(len(dones) == len(longs), "%d DONE for %d messages" % (len(dones), len(longs)))
    for i, (sent, done) in enumerate(zip(longs, dones)):
        expect(done.us - sent.us >= len(sent.data()) * WIRE_US,
               "the driver gave message %d back before its wire time" % i)
    gaps = [(longs[i + 1].us - dones[i].us) / 1000 for i in range(len(longs) - 1)]
    to_close = (calls[-1].us - dones[-1].us) / 1000
    # The message that ends a sample, and the one before its sample header.
    last = [sum(counts[:n + 1]) - 1 for n in range(len(counts))]
    before_header = [m - 1 for m in last]
    paced = [(i, g) for i, g in enumerate(gaps) if i not in last and i not in before_header]
    short = [(i, g) for i, g in paced if g < 5]
    expect(short == [], "pauses under 5 ms after messages %s" % short[:5])
    for m in before_header:
        expect(gaps[m] >= 1500, "pause before the sample header of message %d: %.3f ms" % (m + 1, gaps[m]))
    for m in last[:-1]:
        expect(gaps[m] >= 500, "pause before the next sample after message %d: %.3f ms" % (m, gaps[m]))
    expect(to_close >= 500, "pause before the close %.3f ms" % to_close)
    figures = "pauses after DONE: min %.3f ms between messages (median %.3f), %.3f ms before the sample header, " \
              "%.3f ms before the close; %d messages" % (min(g for _, g in paced), sorted(g for _, g in paced)[len(paced) // 2], min(gaps[m] for m in before_header),
                                                         to_close, len(longs))
    if len(samples) > 1:
        figures += "; %.3f ms before the next sample" % min(gaps[m] for m in last[:-1])
    return figures


def cpu_figures(run):
    """CPU time from the open to the close, as a share of that wall time: a
    figure to read, not a check (the machine's other load moves it)."""
    cpu = {e["at"]: e for e in run.of("CPU")}
    expect(set(cpu) == {"open", "close"}, "CPU lines: %s" % [e.fields for e in run.of("CPU")])
    wall = cpu["close"].us - cpu["open"].us
    thread = int(cpu["close"]["thread_us"]) - int(cpu["open"]["thread_us"])
    process = int(cpu["close"]["process_us"]) - int(cpu["open"]["process_us"])
    return "CPU time from open to close (%.0f ms): wavlift's thread %.1f ms (%.2f %%), " \
           "the process with the driver's thread %.1f ms (%.2f %%)" % (
               wall / 1000, thread / 1000, 100 * thread / wall, process / 1000, 100 * process / wall)


@check
def full_transfer(wine, fx):
    """a WAV of 131 packets on port 1 of 3 with every setting given: exact stream, report, marks, pauses"""
    args = [fx["long"].name, "-m", "1", "-n", "3", "-a", "Wine Test 12345", "-r", "l", "-v", "Yes",
            "-s", "100", "-e", "7000", "-l", "5000", "-o", "-7", "-p", "1000", "-c", "1"]
    settings = dict(number=3, name=b"Wine Test ", pitch=1000, loud=-7, replay="L", reverse="R",
                    crossfade=255, start=100, end=7000, loop=5000)
    run = wine.run(args, devices=3)
    figures = transfer_check(run, fx["long"].name.encode(), settings, 22050, fx["long_data"], 1)
    return figures + "\n      " + cpu_figures(run)


@check
def default_transfer(wine, fx):
    """defaults, a quoted Windows path with blanks and ANSI letters; the name comes from the path"""
    path = windows_path(fx["ansi"])
    expect(len(path) <= 128, "BUILD_DIR too deep for a wavefile path of 128 characters: %s" % path)
    settings = dict(number=1, name="Grüße Drum".encode("cp1252"), pitch=960, loud=0, replay="O",
                    reverse="N", crossfade=0, start=0, end=0, loop=0)
    run = wine.run([path], devices=1)
    return transfer_check(run, path.encode("cp1252"), settings, 44100, fx["ansi_data"], 0)


def mono_of_stereo24(frames):
    """What -x makes of 24-bit stereo: the mean of v / 256, half away from zero."""
    out = []
    for left, right in frames:
        total = left + right
        magnitude = (abs(total) * 2 + 512) // 1024
        out.append(max(-32768, min(32767, magnitude if total >= 0 else -magnitude)))
    return struct.pack("<%dh" % len(out), *out)


@check
def converted_transfer(wine, fx):
    """-x: a 24-bit stereo WAV goes out as the 16-bit mono of its channels' mean"""
    settings = dict(number=1, name=b"stereo24", pitch=960, loud=0, replay="O", reverse="N",
                    crossfade=0, start=0, end=0, loop=0)
    run = wine.run([fx["stereo24"].name, "-x"], devices=1)
    return transfer_check(run, fx["stereo24"].name.encode(), settings, 22050, fx["stereo24_mono"], 0)


@check
def loop_from_smpl(wine, fx):
    """-u: end, loop length, replay mode and pitch come from the file's smpl loop"""
    # Frames 100 to 899, alternating, unity note 62 and a quarter semitone.
    settings = dict(number=1, name=b"looped", pitch=62 * 16 + 4, loud=0, replay="A", reverse="N",
                    crossfade=0, start=0, end=900, loop=800)
    run = wine.run([fx["looped"].name, "-u"], devices=1)
    return transfer_check(run, fx["looped"].name.encode(), settings, 22050, fx["looped_data"], 0)


def resampled_frames(frames, rate_from, rate_to):
    """frames x to / from, rounded to the nearest frame, halves up."""
    return (frames * rate_to * 2 + rate_from) // (rate_from * 2)


@check
def resampled_like_linux(wine, fx):
    """-f: wavlift.exe resamples to the same bytes as the Linux build (24-bit stereo with -u, float)"""
    figures = []
    for name, frames, rate_from, args, said in (
            ("stereo48k", 4800, 48000, ["-f", "22050", "-u"], b"24-bit stereo at 48000 Hz to 16-bit mono at 22050 Hz"),
            ("float44k", 4410, 44100, ["-RATE", "26214"], b"32-bit mono float at 44100 Hz to 16-bit mono at 26214 Hz")):
        rate_to = int(args[1])
        path = fx[name]
        run = wine.run([path.name] + args, devices=1)
        expect(run.code == 0, "%s: exit code %d, output %r" % (name, run.code, run.out[-200:]))
        syx = wine.work / ("%s.syx" % name)
        linux = subprocess.run([str(wine.linux), path.name] + args + ["-w", syx.name], cwd=wine.work,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        expect(linux.returncode == 0, "%s: Linux exit code %d" % (name, linux.returncode))
        stream = b"".join(e.data() for e in run.of("LONGDATA"))
        same(stream, syx.read_bytes(), "%s: stream against the Linux build's" % name)
        count = resampled_frames(frames, rate_from, rate_to)
        same(stream[:19], dump_header(1, rate_to, 2 * count), "%s: dump header" % name)
        same(run.out, crlf(linux.stdout), "%s: console output" % name)
        same(run.err, crlf(linux.stderr), "%s: stderr" % name)
        same(run.err, b"wavlift: converted %s\r\n" % said, "%s: stderr" % name)
        figures.append("%s: %d frames at %d Hz to %d at %d Hz" % (name, frames, rate_from, count, rate_to))
    return "; ".join(figures)


@check
def not_loaded(wine, fx):
    """a wave that does not load (missing, not RIFF, a folder): exit code 2, the path shown, nothing sent"""
    for name in ("missing.wav", fx["not_riff"].name, fx["folder"].name):
        run = wine.run([name, "-m", "2"], devices=3)
        expect(run.code == 2, "%s: exit code %d" % (name, run.code))
        same(after_banner(run.out), b"\r\nerror: loading wave %s\r\n" % name.encode(), name)
        expect([(e.kind, e["dev"], e["result"]) for e in run.of("OPEN", "CLOSE")] ==
               [("OPEN", "2", "0"), ("CLOSE", "2", "0")], "%s: open and close of port 2" % name)
        nothing_sent(run)


@check
def refused_formats(wine, fx):
    """stereo, 8-bit and float waves: exit code 3, nothing sent"""
    for name in ("stereo", "eight_bit", "float"):
        run = wine.run([fx[name].name], devices=1)
        expect(run.code == 3, "%s: exit code %d" % (name, run.code))
        same(after_banner(run.out), b"\r\nerror: only PCM-16bit-mono wave files.\r\n", name)
        expect([e.kind for e in run.of("OPEN", "CLOSE")] == ["OPEN", "CLOSE"], "%s: open and close" % name)
        nothing_sent(run)


@check
def close_answering_65(wine, fx):
    """a close answered 65 (still playing) is called again; the run still ends with its own code"""
    run = wine.run([fx["stereo"].name], devices=1, close_busy=2, winmm_trace=True)
    expect(run.code == 3, "exit code %d" % run.code)
    closes = re.findall(rb"trace:winmm:midiOutClose \((\w+)\)", run.err)
    opened = re.findall(rb"trace:winmm:midiOutOpen => 0 hMidi=(\w+)", run.err)
    expect(len(opened) == 1, "winmm opened %d handles" % len(opened))
    # Wine 8 frees a MIDI handle even when the driver answers 65, so the
    # driver sees the first close only and winmm refuses the second itself
    # (MMSYSERR_INVALHANDLE), which ends the loop.
    expect(closes == opened * 2, "midiOutClose calls: %s for handle %s" % (closes, opened))
    expect([e["result"] for e in run.of("CLOSE")] == ["65"], "driver closes: %s" %
           [e.fields for e in run.of("CLOSE")])
    nothing_sent(run)


@check
def midi_mapper(wine, fx):
    """port -1 opens the MIDI mapper, which opens and closes device 0; nothing sent"""
    run = wine.run([fx["stereo"].name, "-m", "-1"], devices=2, winmm_trace=True)
    expect(run.code == 3, "exit code %d" % run.code)
    same(after_banner(run.out), b"\r\nerror: only PCM-16bit-mono wave files.\r\n", "output")
    # The driver cannot tell the mapper from a program; winmm's trace can.
    devices = re.findall(rb"trace:winmm:midiOutOpen \(\w+, (-?\d+),", run.err)
    expect(devices == [b"-1", b"0"] and b"MAPPER mode requested" in run.err,
           "midiOutOpen devices %s, the program's first" % devices)
    expect([(e.kind, e["dev"], e["result"]) for e in run.of("OPEN", "CLOSE")] ==
           [("OPEN", "0", "0"), ("CLOSE", "0", "0")], "through the mapper: %s" %
           [e.fields for e in run.of("OPEN", "CLOSE")])
    nothing_sent(run)


@check
def batch_of_three(wine, fx):
    """three files in one run go to numbers 126, 127 and 0, each fitted and named on its own, 500 ms apart"""
    names = [fx["short"].name, fx["long"].name, fx["snare"].name]
    run = wine.run([names[0], names[1], "-n", "126", "-a", "First", "-s", "20", names[2], "-m", "1"], devices=2)
    common = dict(pitch=960, loud=0, replay="O", reverse="N", crossfade=0, start=20, end=0, loop=0)
    samples = [
        (names[0].encode(), dict(common, number=126, name=b"First"), 22050, fx["short_data"]),
        (names[1].encode(), dict(common, number=127, name=b"transfer"), 22050, fx["long_data"]),
        (names[2].encode(), dict(common, number=128, name=b"Snare 01"), 32000, fx["snare_data"]),
    ]
    return batch_check(run, samples, 1)


def sent_name(stream):
    """The ten name bytes of the last sample header of a stream."""
    header = stream[-129:]
    return bytes(header[7 + 2 * j] | header[8 + 2 * j] << 7 for j in range(10))


@check
def two_byte_code_page(wine, fx):
    """in code page 932 a name is cut between two-byte characters, and a second byte 0x5C ends no folder"""
    # A Japanese locale of our own, for Wine to take its code page from.
    locales = wine.work / "locales"
    japanese = locales / "ja_JP.UTF-8"
    if not japanese.exists():
        locales.mkdir(exist_ok=True)
        made = subprocess.run(["localedef", "-i", "ja_JP", "-f", "UTF-8", str(japanese)], capture_output=True)
        expect(japanese.exists(), "localedef could not make ja_JP.UTF-8: %r" % made.stderr[-300:])
    locale = dict(LOCPATH=str(locales), LC_ALL="ja_JP.UTF-8")
    wave = wine.work / "k\u30bd.wav"  # katakana so: 83 5C in code page 932
    write_wave(wave, fx["short_data"], 22050)
    out = wine.work / "dbcs.syx"
    cases = [([wave.name, "-a", "abcdefghi\u30c9"], b"abcdefghi", "11 bytes: the last character goes whole"),
             ([wave.name, "-a", "abcdefgh\u30c9"], "abcdefgh\u30c9".encode("cp932"), "10 bytes"),
             ([wave.name], "k\u30bd".encode("cp932"), "the default name")]
    for args, name, what in cases:
        run = wine.run(args + ["-w", out.name], devices=0, locale=locale)
        expect(run.code == 0, "%s: exit code %d, stderr %r" % (what, run.code, run.err[:200]))
        expect(sent_name(out.read_bytes()) == name.ljust(10, b" "),
               "%s: name sent %r" % (what, sent_name(out.read_bytes())))
    return "names cut in code page 932: %s" % ", ".join(repr(c[1]) for c in cases)


@check
def write_to_file(wine, fx):
    """-w puts the stream into the file, replacing the old one, with no device opened; a failed run keeps it;
    -w - puts it on standard output, byte for byte, and the text on standard error"""
    out = wine.work / "out.syx"
    out.write_bytes(b"old bytes")
    run = wine.run([fx["short"].name, "-w", out.name, fx["stereo"].name], devices=0)
    expect(run.code == 3, "bad second file: exit code %d" % run.code)
    same(after_banner(run.out), b"\r\nerror: only PCM-16bit-mono wave files.\r\n", "output")
    expect(out.read_bytes() == b"old bytes", "a failed run changed the file")
    run = wine.run([fx["short"].name, "-w", out.name, fx["snare"].name, "-n", "5"], devices=0)
    # The short waves warn of the sampler's 200 samples, and nothing else is said.
    warned = all(line.startswith(b"wavlift: warning: ") for line in run.err.splitlines())
    expect(run.code == 0 and warned, "exit code %d, stderr %r" % (run.code, run.err[:200]))
    expected, console = b"", b""
    for number, (name, rate, data) in enumerate([(b"short", 22050, fx["short_data"]),
                                                 (b"Snare 01", 32000, fx["snare_data"])]):
        settings = dict(number=5 + number, name=name, pitch=960, loud=0, replay="O", reverse="N",
                        crossfade=0, start=0, end=0, loop=0)
        messages, s = sample_stream(settings, rate, data)
        wavefile = (fx["short"] if number == 0 else fx["snare"]).name.encode()
        console += report_text(wavefile, s, len(data)) + b"|" * mark_count(len(data))
        expected += b"".join(messages)
    same(after_banner(run.out), console, "report and marks")
    same(out.read_bytes(), expected, "file")
    expect(run.of("OPEN") == [], "a device was opened")
    leftovers = sorted(p.name for p in wine.work.glob(".wavlift-tmp-*"))
    expect(leftovers == [], "temporary files left: %s" % leftovers)
    # -w -: the same bytes on standard output, binary; the text on standard error.
    # What a run leaves besides its own logs (runNN.log, .out, .err, .script).
    made = lambda: sorted(p.name for p in wine.work.iterdir() if not re.match(r"run\d+\.", p.name))
    before = made()
    run = wine.run([fx["short"].name, "-w", "-", fx["snare"].name, "-n", "5"], devices=0)
    expect(run.code == 0, "-w -: exit code %d, stderr %r" % (run.code, run.err[:200]))
    same(run.out, expected, "-w -: standard output")
    text = after_banner(run.err)
    warnings = b"".join(line + b"\r\n" for line in text.split(b"\r\n") if line.startswith(b"wavlift: warning: "))
    same(text, warnings + console, "-w -: standard error")
    expect(made() == before, "-w -: a file was made: %s" % sorted(set(made()) - set(before)))
    run = wine.run([fx["short"].name, "-w", "no such folder\\out.syx"], devices=1)
    expect(run.code == 1, "exit code %d" % run.code)
    same(after_banner(run.out), b"\r\nerror: could not open output file no such folder\\out.syx\r\n", "output")
    expect(run.err.startswith(b"wavlift: "), "no reason on stderr: %r" % run.err[:200])


def failed_transfer_check(wine, fx, fail_long=0, hang_long=0):
    """A run of the 131-packet wave whose message k (counted from 1) the
    driver refuses or never finishes: what was sent before it is exact, and
    nothing reaches the driver after it but the reset and the close."""
    k = fail_long or hang_long
    run = wine.run([fx["long"].name], devices=1, fail_long=fail_long, hang_long=hang_long)
    expect(run.code == 4, "exit code %d, output %r" % (run.code, run.out[-200:]))
    data = fx["long_data"]
    settings = fit_points(dict(number=1, name=b"transfer", pitch=960, loud=0, replay="O", reverse="N",
                               crossfade=0, start=0, end=0, loop=0), len(data))
    # Message k is packet k - 2; the marks of the packets up to it are out.
    same(after_banner(run.out), report_text(fx["long"].name.encode(), settings, len(data)) +
         b"|" * mark_count(len(data), k - 1) + b"\r\nerror: sending to MIDI out port 0\r\n", "output")
    messages = [dump_header(1, 22050, len(data))] + data_packets(data)
    longs = run.of("LONGDATA")
    expect(len(longs) == k, "%d long messages handed over, the %dth failing: %s" % (
        len(longs), k, [e["result"] for e in longs]))
    taken = longs if hang_long else longs[:-1]
    expect(all(e["result"] == "0" for e in taken), "refused before: %s" % [e.fields for e in taken])
    same(b"".join(e.data() for e in taken), b"".join(messages[:len(taken)]), "stream up to the failure")
    calls = [e.kind for e in run.events if e.kind in ("OPEN", "CLOSE", "PREPARE", "LONGDATA", "UNPREPARE",
                                                       "DATA", "RESET")]
    after = ["RESET", "UNPREPARE", "CLOSE"] if hang_long else ["UNPREPARE", "CLOSE"]
    expect(calls == ["OPEN"] + ["PREPARE", "LONGDATA", "UNPREPARE"] * (k - 1) + ["PREPARE", "LONGDATA"] + after,
           "calls from the failing message on: %s" % " ".join(calls[3 * k - 2:]))
    if hang_long:
        expect(longs[-1]["result"] == "0", "the hanging message was refused")
        expect([e["by"] for e in run.of("DONE")][-1] == "reset", "the reset gave the header back")
        expect(run.of("UNPREPARE")[-1]["result"] == "0", "unprepare after the reset refused")
    else:
        expect(longs[-1]["result"] != "0", "the failing message was taken")
    reason = re.fullmatch(rb"wavlift: MIDI out port 0: ([^\r\n]+)\r?\n", run.err)
    expect(reason is not None, "reason on stderr: %r" % run.err[:300])
    return "reason: %s" % reason.group(1).decode("cp1252")


@check
def refused_message(wine, fx):
    """the driver refuses the 6th long message: exit code 4, nothing sent after it, winmm's reason"""
    return failed_transfer_check(wine, fx, fail_long=6)


@check
def unfinished_message(wine, fx):
    """the driver never finishes the 4th long message: after its wire time and 2 s, a reset, exit code 4"""
    return failed_transfer_check(wine, fx, hang_long=4)


@check
def interrupted(wine, fx):
    """Ctrl-C 3 s into the transfer: exit code 130, whole messages, then the F7 that ends the dump, nothing after"""
    run = wine.run([fx["long"].name], devices=1, interrupt_after=3)
    expect(run.code == 130, "exit code %d, output %r" % (run.code, run.out[-200:]))
    data = fx["long_data"]
    messages = [dump_header(1, 22050, len(data))] + data_packets(data)
    longs = run.of("LONGDATA")
    expect(2 < len(longs) <= len(messages), "%d messages sent: not midway" % len(longs))
    expect(all(e["result"] == "0" for e in longs), "refused: %s" % [e.fields for e in longs if e["result"] != "0"])
    sent = len(longs) - 1
    same(b"".join(e.data() for e in longs), b"".join(messages[:sent]) + END_OF_DUMP, "stream up to the stop")
    expect(len(longs[-1].data()) == 1, "the F7 went with other bytes: %s" % longs[-1]["bytes"])
    dones = run.of("DONE")
    expect(len(dones) == len(longs) and all(e["by"] == "wire" for e in dones),
           "every message finished on the wire: %s" % [e.fields for e in dones[-2:]])
    expect(longs[-1].us >= dones[-2].us, "the F7 went before the message on its way was done")
    calls = [e.kind for e in run.events if e.kind in ("LONGDATA", "UNPREPARE", "DATA", "RESET", "CLOSE")]
    expect(calls[-3:] == ["LONGDATA", "UNPREPARE", "CLOSE"], "calls at the end: %s" % calls[-5:])
    settings = fit_points(dict(number=1, name=b"transfer", pitch=960, loud=0, replay="O", reverse="N",
                               crossfade=0, start=0, end=0, loop=0), len(data))
    same(after_banner(run.out), report_text(fx["long"].name.encode(), settings, len(data)) +
         b"|" * mark_count(len(data), sent - 1) + b"\r\nerror: interrupted\r\n", "output")
    same(run.err, b"wavlift: interrupted by signal 2; the transfer stopped between two messages\r\n", "stderr")
    return "%d of %d messages sent, then the F7" % (sent, len(messages) + 2)


# ---------------------------------------------------------------------------
# MIDI input, through the probe, which calls the input services one by one.

CALLBACK_FUNCTION = 0x00030000  # mmsystem.h: midiInOpen calls a function of the program's
TIMED_OUT = 0xFFFFFFFF  # the probe's result for a read that timed out
BUFFERS = 16  # the backend's kInputBuffers
BAD_DEVICE_ID = 2  # MMSYSERR_BADDEVICEID
ACK = bytes.fromhex("F07E7FF7")
CANCEL = bytes.fromhex("F07E7DF7")


class ProbeLine:
    """A line of the probe's output: "KIND key=value..."; IN_DEVICE lines end
    with the device's name."""

    def __init__(self, line):
        self.kind, _, rest = line.partition(" ")
        self.fields = {}
        if self.kind == "IN_DEVICE":
            number, self.name = (rest.split(" ", 1) + [""])[:2]
            rest = "number=%s" % number
        for item in rest.split():
            key, _, value = item.partition("=")
            self.fields[key] = value

    def __getitem__(self, key):
        return self.fields[key]

    def number(self, key):
        return int(self.fields[key])

    def data(self):
        return bytes.fromhex(self.fields["bytes"])


def probe_lines(run, kind):
    return [line for line in run.lines if line.kind == kind]


def reaction(on, data, dev=0, after_us=0, split=None, gap_us=0):
    """One line of the driver's script: the other end sends data once on
    happens: "start" (the input device started), or the number of the
    program's long message (counted from 1) done on the wire."""
    line = "on=%s bytes=%s" % ("start" if on == "start" else "long:%d" % on, data.hex().upper())
    for key, value in (("dev", dev), ("after_us", after_us), ("gap_us", gap_us)):
        if value:
            line += " %s=%d" % (key, value)
    if split:
        line += " split=" + ",".join(str(n) for n in split)
    return line


def sampler_sends_dump(header, packets, request, after_us=1000):
    """The sampler's side of a dump it sends: the header once the request
    (the program's long message number request) is done, then each packet
    after the program's next long message (an ACK), then F7 after the ACK of
    the last packet."""
    return [reaction(request + i, message, after_us=after_us)
            for i, message in enumerate([header] + packets + [b"\xF7"])]


def send_step(message):
    return "send:" + message.hex().upper()


INPUT_CALLS = ("IN_OPEN", "IN_CLOSE", "IN_PREPARE", "IN_UNPREPARE", "IN_ADDBUFFER", "IN_START", "IN_STOP",
               "IN_RESET")


def input_calls_in_order(run):
    """winmm's documented order, call by call: a buffer is prepared before it
    is added and added while not queued; input starts with buffers queued; a
    reset has every buffer back (the driver logs them before the reset's own
    line) before any unprepare; the close finds input stopped and no buffer
    queued or prepared; every call succeeds and the input ends closed."""
    prepared, queued = set(), set()
    opened = running = False
    for e in run.events:
        if e.kind in INPUT_CALLS:
            expect(e["result"] == "0", "refused input call: %s" % e.fields)
        where = "%s %s" % (e.kind, e.fields)
        if e.kind == "IN_OPEN":
            expect(not opened and e["flags"] == "%08X" % CALLBACK_FUNCTION, "open: " + where)
            opened = True
        elif e.kind == "IN_PREPARE":
            expect(e["hdr"] not in prepared, "prepared twice: " + where)
            prepared.add(e["hdr"])
        elif e.kind == "IN_ADDBUFFER":
            expect(e["hdr"] in prepared and e["hdr"] not in queued, "added unprepared or queued: " + where)
            queued.add(e["hdr"])
        elif e.kind == "IN_START":
            expect(queued, "started with no buffer queued")
            running = True
        elif e.kind == "IN_DONE":
            expect(e["hdr"] in queued, "a buffer not queued came back: " + where)
            queued.remove(e["hdr"])
        elif e.kind == "IN_RESET":
            expect(not queued, "buffers still queued after the reset: %s" % queued)
            running = False
        elif e.kind == "IN_UNPREPARE":
            expect(not running and e["hdr"] in prepared and e["hdr"] not in queued,
                   "unprepared while running, queued or unprepared: " + where)
            prepared.remove(e["hdr"])
        elif e.kind == "IN_CLOSE":
            expect(not running and not queued and not prepared,
                   "close with input running or buffers left: %s %s" % (queued, prepared))
            opened = False
    expect(not opened, "the input was left open")


@check
def input_devices(wine, fx):
    """input devices: none, one, several; names in the ANSI code page; a number past them does not open"""
    long_name = "In port name of 31 characters A"
    expect(len(long_name) == 31, "the long name fills szPname")
    cases = [(0, [], []), (1, [], [b"Capture In 0"]),
             (3, ["Ünïcode In", long_name], ["Ünïcode In".encode("cp1252"), long_name.encode(), b"Capture In 2"])]
    for count, names, listed in cases:
        run = wine.probe(["list"], in_devices=count, in_names=names)
        devices = probe_lines(run, "IN_DEVICE")
        expect([line.number("count") for line in probe_lines(run, "IN_DEVICES")] == [count],
               "%d devices: %s" % (count, run.out))
        expect([line.name.encode("cp1252") for line in devices] == listed,
               "%d devices listed as %s" % (count, run.out))
        run = wine.probe([str(count), "0"], in_devices=count)
        expect([line.number("result") for line in probe_lines(run, "OPEN")] == [BAD_DEVICE_ID],
               "open of device %d of %d: %s" % (count, count, run.out))
        expect(run.of("IN_OPEN") == [], "the driver was asked to open device %d" % count)


def calls_inside_dump(run):
    """The resets, stops and starts of the input from the header's buffer
    coming back full to the final F7's."""
    events = [e for e in run.events if e.kind in ("IN_RESET", "IN_STOP", "IN_START") or
              e.kind == "IN_DONE" and e["by"] in ("full", "f7")]
    ends = [i for i, e in enumerate(events) if e.kind == "IN_DONE"]
    expect(ends and events[ends[0]]["by"] == "full" and events[ends[-1]]["by"] == "f7",
           "no dump came: %s" % [e.fields for e in events])
    return [e.kind for e in events[ends[0]:ends[-1]] if e.kind != "IN_DONE"]


@check
def dump_received_whole(wine, fx):
    """a dump the sampler sends: the 19-byte header, each 122-byte packet and the final F7 whole and in order, with no reset between, also where a reset would end the exclusive"""
    data = fx["short_data"] + fx["snare_data"]  # 210 samples: 4 packets
    header, packets = dump_header(0, 22050, len(data)), data_packets(data)
    request = bytes.fromhex("F07E030000F7")
    # The receiver's calls: the header and the blocks awaited at once, and
    # the blocks again after the header.
    steps = ["expect:19:122", send_step(request), "collect:19:2000", "expect:122"]
    for message in packets + [b"\xF7"]:
        steps += [send_step(ACK), "collect:%d:2000" % len(message)]
    expected = [header] + packets + [b"\xF7"]
    for reset_ends in (0, 1):
        where = "reset ends exclusives" if reset_ends else "reset leaves the cable"
        run = wine.probe(["0", "0"] + steps + ["read:300"], script=sampler_sends_dump(header, packets, 1),
                         in_reset_ends=reset_ends)
        got = probe_lines(run, "COLLECT")
        same(b"".join(line.data() for line in got), b"".join(expected), "bytes received, " + where)
        # One read each: a buffer of the size awaited comes back whole.
        expect([line["pieces"] for line in got] == [str(len(m)) for m in expected],
               "reads, %s: %s" % (where, [line["pieces"] for line in got]))
        expect([line.number("result") for line in probe_lines(run, "READ")] == [TIMED_OUT],
               "more came after F7, " + where)
        done = [(e["recorded"], e["by"]) for e in run.of("IN_DONE") if e["by"] != "reset"]
        expect(done == [("19", "full")] + [("122", "full")] * len(packets) + [("1", "f7")],
               "buffers given back, %s: %s" % (where, done))
        # Buffers of 256 bytes from the open, then one of 19 for the header
        # and the others of 122, each block's given back as it came.
        sizes = [e["len"] for e in run.of("IN_ADDBUFFER")]
        expect([size for size, _ in itertools.groupby(sizes)] == ["256", "19", "122"] and
               sizes[:BUFFERS] == ["256"] * BUFFERS and sizes.count("19") == 1,
               "buffer sizes, %s: %s" % (where, sizes))
        expect(not calls_inside_dump(run), "input reset or restarted inside the dump, %s: %s" %
               (where, calls_inside_dump(run)))
        expect(not run.of("IN_LOST"), "lost, %s: %s" % (where, [e.fields for e in run.of("IN_LOST")]))

    # What a reset inside the dump costs where the driver ends the exclusive
    # there: the block after it reaches no buffer.
    steps = ["expect:19", send_step(request), "collect:19:2000", "expect:122", send_step(ACK),
             "collect:122:1000"]
    run = wine.probe(["0", "0"] + steps, script=sampler_sends_dump(header, packets, 1), in_reset_ends=1)
    same(probe_lines(run, "COLLECT")[1].data(), b"", "a block after a reset that ended the dump")
    same(b"".join(e.data() for e in run.of("IN_LOST")), packets[0], "the block lost")

    # Buffers larger than the header keep it; buffers of its size bring it
    # back, the bytes recorded before the change included.
    run = wine.probe(["0", "0", send_step(request), "read:300", "expect:19", "read:300"],
                     script=[reaction(1, header)])
    reads = probe_lines(run, "READ")
    expect([line.number("result") for line in reads] == [TIMED_OUT, 0], "reads: %s" % run.out)
    same(reads[1].data(), header, "header after the new buffer size")


@check
def replies_in_pieces(wine, fx):
    """replies split over several deliveries, reads smaller than a reply, real-time and note bytes mixed in"""
    note, second = bytes.fromhex("903C40"), bytes.fromhex("903E00")
    # (what the sampler sends, split, gap, read size, what the program reads, how its reads split it)
    cases = [
        (ACK, [2, 2], 150000, 4096, ACK, [4]),
        (ACK, None, 0, 3, ACK, [3, 1]),
        # Real-time bytes come at once, before the exclusive around them; a
        # running status comes with its status byte.
        (bytes.fromhex("F8F07EFE7FF7903C403E00") + ACK, [3, 5, 7], 20000, 4096,
         bytes.fromhex("F8FE") + ACK + note + second + ACK, None),
        # A note cuts an exclusive short: what it held comes all the same.
        (bytes.fromhex("F07E7F") + note + CANCEL, None, 0, 4096, bytes.fromhex("F07E7F") + note + CANCEL, None),
    ]
    steps, script = [], []
    for number, (sent, split, gap, size, received, _) in enumerate(cases, 1):
        script.append(reaction(number, sent, split=split, gap_us=gap, after_us=1000))
        steps += [send_step(ACK)] + (["read:50"] if gap > 100000 else []) + \
            ["collect:%d:3000:%d" % (len(received), size)]
    run = wine.probe(["0", "0"] + steps, script=script)
    expect([line.number("result") for line in probe_lines(run, "READ")] == [TIMED_OUT],
           "a reply came back before its last piece: %s" % probe_lines(run, "READ")[0].fields)
    got = probe_lines(run, "COLLECT")
    for (sent, split, _, _, received, reads), line in zip(cases, got):
        same(line.data(), received, "%s in pieces %s" % (sent.hex(), split))
        if reads:
            expect(line["pieces"] == ",".join(str(n) for n in reads), "reads of %s: %s" % (sent.hex(), line["pieces"]))
    expect([e["by"] for e in run.of("IN_DONE") if e["msg"] == "LONGERROR"] == ["cut"], "cut exclusive")

    # The header in three pieces fills one buffer of 19 bytes.
    header = dump_header(5, 44100, 1000)
    run = wine.probe(["0", "0", "expect:19", send_step(ACK), "collect:19:3000"],
                     script=[reaction(1, header, split=[5, 9, 5], gap_us=10000)])
    line = probe_lines(run, "COLLECT")[0]
    same(line.data(), header, "header in three pieces")
    expect(line["pieces"] == "19", "reads of the header: %s" % line["pieces"])


@check
def input_under_load(wine, fx):
    """1,272 bytes a byte at a time on a fast cable, read 7 at a time: none lost, doubled or reordered"""
    sent = b""
    for i in range(400):
        sent += bytes([0x90 | (i % 16), i % 128, 0x40]) + (b"\xF8" if i % 10 == 0 else b"")
        if i % 50 == 0:
            sent += ACK
    run = wine.probe(["0", "0", send_step(ACK), "collect:%d:20000:7" % len(sent)], wire_us=20,
                     script=[reaction(1, sent, split=[1] * len(sent))])
    line = probe_lines(run, "COLLECT")[0]
    same(line.data(), sent, "bytes received")
    return "%d bytes in %d reads" % (len(sent), len(line["pieces"].split(",")))


@check
def exclusives_between_reads(wine, fx):
    """more exclusives than buffers between two reads: every buffer goes back at once, none lost"""
    # Twice as many handshakes as winmm holds buffers, 5 ms apart, 200 ms in
    # all, the probe asleep for 600 ms. Apart: a driver that falls behind
    # hands over what it owes at once, and a burst of more than the buffers
    # would be lost whoever gave them back.
    sent = ACK * (2 * BUFFERS)
    run = wine.probe(["0", "0", send_step(ACK), "sleep:600", "collect:%d:3000" % len(sent)],
                     script=[reaction(1, sent, split=[len(ACK)] * (2 * BUFFERS), gap_us=5000)])
    expect(not run.of("IN_LOST"), "lost: %s" % [e.fields for e in run.of("IN_LOST")])
    line = probe_lines(run, "COLLECT")[0]
    same(line.data(), sent, "bytes received")
    expect(line["pieces"] == str(len(sent)), "reads: %s" % line["pieces"])


@check
def read_deadline(wine, fx):
    """a read with nothing coming ends at its deadline, not before; one that gets a reply ends when it comes"""
    run = wine.probe(["0", "0", "read:300", send_step(ACK), "read:3000"],
                     script=[reaction(1, ACK, after_us=150000)])
    idle, answered = probe_lines(run, "READ")
    expect(idle.number("result") == TIMED_OUT and idle.number("got") == 0, "idle read: %s" % idle.fields)
    expect(300000 <= idle.number("took_us") < 550000, "idle read took %d us" % idle.number("took_us"))
    same(answered.data(), ACK, "answer")
    expect(150000 <= answered.number("took_us") < 650000, "answered read took %d us" % answered.number("took_us"))
    return "idle read of 300 ms: %.1f ms; reply after 150 ms: %.1f ms" % (
        idle.number("took_us") / 1000, answered.number("took_us") / 1000)


@check
def discard_waiting_input(wine, fx):
    """midiInDiscard drops what waits, an exclusive half received included; what comes after is whole"""
    waiting = ACK + bytes.fromhex("F8903C40F07E01")
    run = wine.probe(["0", "0", "sleep:200", "discard", "read:300", send_step(ACK), "collect:4:3000"],
                     script=[reaction("start", waiting), reaction(1, CANCEL, after_us=1000)])
    expect([line.number("result") for line in probe_lines(run, "READ")] == [TIMED_OUT],
           "input after the discard: %s" % probe_lines(run, "READ")[0].fields)
    line = probe_lines(run, "COLLECT")[0]
    same(line.data(), CANCEL, "reply after the discard")
    expect([e.data() for e in run.of("IN_DONE") if e["by"] == "reset" and e["recorded"] != "0"] ==
           [bytes.fromhex("F07E01")], "the discard took the half exclusive back")


@check
def close_with_buffers_queued(wine, fx):
    """a close with buffers queued, one half filled: reset, every buffer back, unprepare, close; it opens again"""
    run = wine.probe(["0", "0", "expect:19", send_step(ACK), "sleep:100", "close", "open", "read:200", "close"],
                     script=[reaction(1, dump_header(1, 22050, 1000)[:10])])
    expect(len(probe_lines(run, "CLOSE")) == 2, "closes: %s" % run.out)
    expect([line.number("result") for line in probe_lines(run, "OPEN")] == [0, 0], "opens: %s" % run.out)
    expect([line.number("result") for line in probe_lines(run, "READ")] == [TIMED_OUT], "input after the reopen")
    calls = [e for e in run.events if e.kind in INPUT_CALLS + ("IN_DONE",)]
    first_close = [e.kind for e in calls].index("IN_CLOSE")
    before = calls[first_close - 2 * BUFFERS - 1:first_close + 1]
    expect([e.kind for e in before] ==
           ["IN_DONE"] * BUFFERS + ["IN_RESET"] + ["IN_UNPREPARE"] * BUFFERS + ["IN_CLOSE"],
           "calls before the close: %s" % [e.kind for e in calls[:first_close + 1]])
    expect(sorted(e["recorded"] for e in before[:BUFFERS]) == ["0"] * (BUFFERS - 1) + ["10"],
           "buffers given back: %s" % [e.fields for e in before[:BUFFERS]])



def messages_of(wire):
    """Our side's messages, each to its F7."""
    found, start = [], 0
    for at, byte in enumerate(wire):
        if byte == 0xF7:
            found.append(wire[start:at + 1])
            start = at + 1
    return found


def sending_sampler(words):
    """The sampler of tests/sampler.py asked for a sample, played ahead of
    the run: what it sends on each of the messages our side puts on the wire
    for its dump (counted from 1), as the driver's script, and those
    messages."""
    s = sampler.Sender(sampler.SenderScript(words))
    ours = messages_of(s.wire(3))
    script = []
    for number, message in enumerate(ours, 1):
        sent = b"".join(unit for _, unit, _ in s.hear(message))
        if sent:
            script.append(reaction(number, sent, after_us=1000))
    return s, ours, script


def report_field(label, value):
    return b"%12s: %-12s" % (label, value)


@check
def receive_sample(wine, fx):
    """-g: a dump of 12-bit words in through winmm buffers of 19 and 122 bytes, a block once corrupted; the file as the model has it, also where a reset would end the exclusive"""
    for reset_ends in (0, 1):
        receive_sample_with(wine, reset_ends)


def receive_sample_with(wine, reset_ends):
    s, ours, script = sending_sampler(["words=250", "loop=10,240,1", "corrupt=1"])
    target = wine.work / "got.wav"
    target.write_bytes(b"old")
    run = wine.run([target.name, "-g", "3", "-i", "0"], in_devices=1, script=script, in_reset_ends=reset_ends)
    expect(run.code == 0, "exit code %d, reset_ends=%d: %r %r" % (run.code, reset_ends, run.out[-200:],
                                                                  run.err[-200:]))
    same(target.read_bytes(), s.wave(), "file")
    expect(sorted(p.name for p in wine.work.glob("got.wav*")) == ["got.wav"], "files beside it")
    same(b"".join(e.data() for e in run.of("LONGDATA")), b"".join(ours), "our messages")
    expect([len(e.data()) for e in run.of("LONGDATA")] == [len(m) for m in ours], "message boundaries")
    report = (b"\nreceiving: [3] into got.wav\n\n" + report_field(b"samples", b"250") +
              report_field(b"rate", b"22050") + report_field(b"bits", b"12") + b"\n" +
              report_field(b"loop", b"Alternating") + report_field(b"loop start", b"10") +
              report_field(b"loop end", b"239") + b"\n\n")
    same(after_banner(run.out), crlf(report) + b"|" * mark_count(500), "report and marks")
    same(run.err, b"wavlift: blocks asked for again (NAK), 1 time of 5 blocks: 2\r\n", "stderr")
    # Buffers of 256 from the open, of 19 for the header, then of 122 for
    # each block: a larger one would never come back.
    sizes = [size for size, _ in itertools.groupby(e["len"] for e in run.of("IN_ADDBUFFER"))]
    expect(sizes == ["256", "19", "122"], "buffer sizes: %s" % sizes)
    done = [(e["recorded"], e["by"]) for e in run.of("IN_DONE") if e["by"] != "reset"]
    expect(done == [("19", "full")] + [("122", "full")] * 6 + [("1", "f7")], "buffers given back: %s" % done)
    expect(not calls_inside_dump(run), "input reset or restarted inside the dump: %s" % calls_inside_dump(run))
    expect(not run.of("IN_LOST"), "lost: %s" % [e.fields for e in run.of("IN_LOST")])
    input_calls_in_order(run)


@check
def receive_without_reply(wine, fx):
    """-g: no reply to the request: exit code 5 after 3 s, cancel sent, the target as it was"""
    target = wine.work / "kept.wav"
    target.write_bytes(b"old")
    run = wine.run([target.name, "-g", "7", "-i", "0"], in_devices=1)
    expect(run.code == 5, "exit code %d" % run.code)
    same(after_banner(run.out), crlf(b"\nreceiving: [7] into kept.wav\n\n\nerror: no sample dump from the sampler\n"),
         "output")
    expect(run.err.startswith(b"wavlift: no reply to the request for sample 7 in 3 s: check both cables"),
           "stderr: %r" % run.err)
    same(b"".join(e.data() for e in run.of("LONGDATA")), bytes.fromhex("F07E030700F7") + CANCEL, "our messages")
    waited = (run.of("LONGDATA")[1].us - run.of("LONGDATA")[0].us) / 1e6
    expect(3.0 <= waited < 3.5, "cancel %.2f s after the request" % waited)
    expect(target.read_bytes() == b"old" and sorted(p.name for p in wine.work.glob("kept.wav*")) == ["kept.wav"],
           "the target changed or a file was left beside it")
    input_calls_in_order(run)


def sampler_memory(samples):
    """The sampler of tests/sampler.py holding several samples, played ahead
    of a run that asks for each in turn: the driver's script (what it sends
    on each of our messages, counted from 1 over the run), our messages and
    the model's file of each sample."""
    memory = sampler.Memory([sampler.SenderScript(words) for words in samples])
    ours = [m for n, s in enumerate(memory.senders) for m in messages_of(s.wire(n))]
    script = []
    for number, message in enumerate(ours, 1):
        sent = b"".join(unit for _, unit, _ in memory.hear(message))
        if sent:
            script.append(reaction(number, sent, after_us=1000))
    return ours, script, [s.wave() for s in memory.senders]


@check
def receive_list_into_folder(wine, fx):
    """-g 0-2: three samples (12 and 14 bits, looped and not) one request at a time into a folder it makes, each file the model's; the summary"""
    samples = [["words=250", "loop=10,240,1"], ["bits=14", "period=22675", "words=130"],
               ["words=200", "loop=0,200,0", "corrupt=2"]]
    ours, script, waves = sampler_memory(samples)
    folder = wine.work / "backup"
    if folder.exists():
        shutil.rmtree(folder)
    run = wine.run(["backup", "-g", "0-2", "-i", "0"], in_devices=1, script=script)
    expect(run.code == 0, "exit code %d: %r %r" % (run.code, run.out[-200:], run.err[-200:]))
    expect(sorted(p.name for p in folder.iterdir()) == ["000.wav", "001.wav", "002.wav"],
           "files in the folder: %s" % sorted(p.name for p in folder.iterdir()))
    for n, wave in enumerate(waves):
        same((folder / ("%03d.wav" % n)).read_bytes(), wave, "file %03d.wav" % n)
    same(b"".join(e.data() for e in run.of("LONGDATA")), b"".join(ours), "our messages")
    out = after_banner(run.out)
    summary = crlf(b"\nreceived 3 of 3 samples into backup/: 0-2\n")
    expect(out.endswith(summary), "summary: %r" % out[-80:])
    expect([out.find(crlf(b"\nreceiving: [%d] into backup/%03d.wav\n" % (n, n))) >= 0 for n in range(3)] ==
           [True] * 3, "reports: %r" % out[:300])
    same(run.err, b"wavlift: sample 2: blocks asked for again (NAK), 1 time of 4 blocks: 3\r\n", "stderr")
    input_calls_in_order(run)


# ---------------------------------------------------------------------------
# The closed loop: wavlift.exe -i 0 against the driver playing the sampler.

NAK = bytes.fromhex("F07E7EF7")
WAIT = bytes.fromhex("F07E7CF7")
REFUSED = b"\r\nerror: the sampler refused the transfer\r\n"


def numbered(handshake, channel, block):
    """The later form of a handshake: a channel and a block number."""
    return bytes([0xF0, 0x7E, channel, handshake[2], block & 0x7F, 0xF7])


class Answer:
    """What the sampler does after one send of a message: the replies it
    sends (bytes and the driver's timing keys), and what they come to for
    the sender: ack, nak, cancel, or silent (nothing sent)."""

    def __init__(self, kind, *replies, **timing):
        self.kind = kind
        self.replies = [(r, timing) if isinstance(r, bytes) else r for r in replies]
        if not self.replies and kind != "silent":
            self.replies = [({"ack": ACK, "nak": NAK, "cancel": CANCEL}[kind], timing)]


def closed_loop_run(wine, fx, *answers, stray=None, **run_settings):
    """Runs the ten-packet wave with -i 0, once for each answer function
    (a batch of the same file when more), against a sampler that answers
    message at (0 the dump header, k block k) of that sample on its
    send-th send with answer(at, send). The sender's part is worked out
    here from the procedure: what it must send, print and say, and the
    script of the sampler's replies, each triggered by the long message it
    answers. stray: bytes the sampler sends 100 ms after each sample
    header, answering nothing."""
    data = fx["ten_data"]
    packets = data_packets(data)
    blocks = len(packets)
    # decided: the number of each long message answered (from 1) to the
    # script line of the reply that decides; silences: (at, index of the
    # message) of each sample that fell silent.
    messages, script, decided, silences, out, err = [], [], {}, [], b"", []
    refused = None
    for number, answer in enumerate(answers, 1):
        settings = fit_points(dict(number=number, name=b"ten", pitch=960, loud=0, replay="O", reverse="N",
                                   crossfade=0, start=0, end=0, loop=0), len(data))
        resent, silent_after = [], None
        for at, message in enumerate([dump_header(number, 22050, len(data))] + packets):
            for send in itertools.count(1):
                messages.append(message)
                if silent_after is not None:
                    break
                a = answer(at, send)
                for reply, timing in a.replies:
                    script.append(reaction(len(messages), reply, **dict(dict(after_us=1000), **timing)))
                if a.kind == "silent":
                    silent_after = at
                    silences.append((at, len(messages) - 1))
                    break
                # The reply that decides: the last one sent.
                decided[len(messages)] = len(script)
                if a.kind == "ack":
                    break
                if a.kind == "cancel" or send == 4:
                    refused = (at, a.kind)
                    break
                if at > 0:
                    resent.append(at)
            if refused:
                break
        if silent_after == 0:
            err.append("no reply from the sampler on MIDI in port 0; sample %d sent without handshake" % number)
        elif silent_after is not None:
            err.append("no reply from the sampler on MIDI in port 0 after block %d of %d; the rest of sample %d "
                       "sent without handshake" % (silent_after, blocks, number))
        if resent:
            err.append("sample %d: the sampler asked for blocks again (NAK), %d resend%s of %d blocks: %s" % (
                number, len(resent), "" if len(resent) == 1 else "s", blocks,
                ", ".join(str(b) for b in resent[:8]) + (", ..." if len(resent) > 8 else "")))
        out += report_text(b"ten.wav", settings, len(data))
        if refused:
            at, kind = refused
            out += b"|" * mark_count(len(data), at) + REFUSED
            if kind == "cancel" and at == 0:
                err.append("sample %d: the sampler cancelled the dump after its header (a sample it cannot take: "
                           "too long, a rate it does not play, or no room)" % number)
            elif kind == "cancel":
                err.append("sample %d: the sampler cancelled the dump after block %d of %d" % (number, at, blocks))
            else:
                err.append("sample %d: the sampler asked for %s four times (NAK) and never took it" % (
                    number, "block %d of %d" % (at, blocks) if at else "the dump header"))
            messages.append(END_OF_DUMP)
            break  # nothing more of the batch
        out += b"|" * mark_count(len(data))
        messages += [END_OF_DUMP, sample_header(settings, 22050, len(data))]
        if stray:
            script.append(reaction(len(messages), stray, after_us=100000))

    run = wine.run(["ten.wav"] * len(answers) + ["-i", "0"], devices=1, in_devices=1, script=script,
                   **run_settings)
    expected_code = 5 if refused else 0
    expect(run.code == expected_code, "exit code %d, not %d; output %r" % (run.code, expected_code, run.out[-200:]))
    same(after_banner(run.out), out, "report, marks and outcome")
    same(run.err, b"".join(b"wavlift: %s\r\n" % line.encode() for line in err), "stderr")
    longs = run.of("LONGDATA")
    same(b"".join(e.data() for e in longs), b"".join(messages), "stream")
    expect([len(e.data()) for e in longs] == [len(m) for m in messages],
           "message boundaries: %s" % [len(e.data()) for e in longs])
    expect(all(e["result"] == "0" and e["pending"] == "0" for e in longs), "refused or overlapping messages")
    input_calls_in_order(run)
    expect([e.kind for e in run.of("OPEN", "IN_OPEN")] == ["OPEN", "IN_OPEN"], "the input opened first")

    # Every answered message: the next one goes once the reply that decides
    # has arrived whole, never before; its time from that arrival is the
    # figure. A silent message: the rest waits its 2 s, then goes paced.
    dones = run.of("DONE")
    wires = {}
    for e in run.of("IN_WIRE"):
        wires[int(e["line"])] = e.us  # the last piece of each reply
    after_answer = []
    for answered, line in sorted(decided.items()):
        expect(line in wires, "reply %d never arrived" % line)
        took = longs[answered].us - wires[line]
        expect(took >= 0, "message %d went %.3f ms before the answer to the one before" % (answered + 1, -took / 1000))
        after_answer.append(took / 1000)
    figures = "%d messages" % len(longs)
    for silent_after, index in silences:
        waited = (longs[index + 1].us - dones[index].us) / 1000
        expect(waited >= 2000, "after the silent message %d: %.3f ms, not the 2 s wait" % (index + 1, waited))
        # Each block after it, the last one included, is followed by 5 ms.
        paced = [(longs[i + 1].us - dones[i].us) / 1000 for i in range(index + 1, index + 1 + blocks - silent_after)]
        expect(all(g >= 5 for g in paced), "pauses after the silence: %s" % paced)
        figures += "; %.1f ms waited for the silent message" % waited
    if after_answer:
        ordered = sorted(after_answer)
        # The closed loop drops the open loop's 5 ms pauses; the median keeps
        # a moment of the machine's other load out of it.
        expect(ordered[len(ordered) // 2] < 5, "the answered messages waited %s ms" % ordered)
        figures += "; next message after the deciding reply arrived: median %.3f ms, max %.3f ms" % (
            ordered[len(ordered) // 2], ordered[-1])
    return run, figures


def ack_all(at, send):
    return Answer("ack")


CLOSED_LOOP_CASES = [
    # (what the sampler does, answer(at, send))
    ("acknowledges every message", ack_all),
    ("asks for the dump header again once and for block 3 twice (NAK)",
     lambda at, send: Answer("nak") if (at, send) in ((0, 1), (3, 1), (3, 2)) else Answer("ack")),
    ("asks for block 5 four times: refused, exit 5",
     lambda at, send: Answer("nak") if at == 5 else Answer("ack")),
    ("asks for the dump header four times: refused, exit 5", lambda at, send: Answer("nak")),
    ("cancels after the dump header: refused, exit 5", lambda at, send: Answer("cancel")),
    ("cancels at block 7: refused, exit 5", lambda at, send: Answer("cancel" if at == 7 else "ack")),
    ("stays silent from the start: open loop after 2 s", lambda at, send: Answer("silent")),
    ("stays silent from block 4: the rest open loop after 2 s",
     lambda at, send: Answer("silent" if at == 4 else "ack")),
    ("says WAIT and then ACK 2.5 s later, after the header and block 2",
     lambda at, send: Answer("ack", WAIT, (ACK, dict(after_us=2500000))) if at in (0, 2) else Answer("ack")),
    ("sends each answer in three pieces 5 ms apart",
     lambda at, send: Answer("nak" if (at, send) == (6, 1) else "ack", split=[1, 2, 1], gap_us=5000)),
    ("mixes a note and real-time bytes around and inside its answers",
     lambda at, send: Answer("ack", bytes.fromhex("903C40F8F07EFE7FF7"))),
    ("answers in the later form, with a channel and block numbers, unchecked",
     lambda at, send: Answer("nak", numbered(NAK, 9, 99)) if (at, send) == (8, 1) else
     Answer("ack", numbered(ACK, 9, at - 1))),
]

# Batches of the same wave: (what the sampler does, an answer function for
# each sample, what it sends after each sample header).
CLOSED_LOOP_BATCHES = [
    ("a batch of two: a stray ACK in the pause after the first is not the second's answer",
     [ack_all, ack_all], ACK),
    ("a batch of two: silent for the first, answering the second", [lambda at, send: Answer("silent"), ack_all],
     None),
    ("a batch of three: the second cancelled at block 2, the third never sent",
     [ack_all, lambda at, send: Answer("cancel" if at == 2 else "ack"), ack_all], None),
]


@check
def closed_loop(wine, fx):
    """-i 0 against the driver's sampler: exit code, output, stderr and stream for each way it answers"""
    failures, figures = [], []
    cases = [(title, [answer], None) for title, answer in CLOSED_LOOP_CASES] + CLOSED_LOOP_BATCHES
    for title, answers, stray in cases:
        try:
            run, figure = closed_loop_run(wine, fx, *answers, stray=stray)
            if answers == [ack_all]:
                figure += "\n        " + cpu_figures(run)
            figures.append("%s: %s" % (title, figure))
        except Failure as failure:
            failures.append("%s: %s" % (title, failure))
    expect(not failures, "\n".join(failures))
    return "\n      ".join(figures)


@check
def stopped_in_a_wait(wine, fx):
    """Ctrl-C while the sampler holds a block with WAIT: the wait ends at once, F7, input buffers back at the close"""
    data = fx["ten_data"]
    settings = fit_points(dict(number=1, name=b"ten", pitch=960, loud=0, replay="O", reverse="N",
                               crossfade=0, start=0, end=0, loop=0), len(data))
    script = [reaction(n + 1, reply, after_us=1000) for n, reply in enumerate([ACK, ACK, WAIT])]
    run = wine.run(["ten.wav", "-i", "0"], devices=1, in_devices=1, script=script, interrupt_after=4)
    expect(run.code == 130, "exit code %d, output %r" % (run.code, run.out[-200:]))
    same(after_banner(run.out), report_text(b"ten.wav", settings, len(data)) + b"|" * mark_count(len(data), 2) +
         b"\r\nerror: interrupted\r\n", "output")
    same(run.err, b"wavlift: interrupted by signal 2; the transfer stopped between two messages\r\n", "stderr")
    packets = data_packets(data)
    longs = run.of("LONGDATA")
    same(b"".join(e.data() for e in longs), dump_header(1, 22050, len(data)) + packets[0] + packets[1] + END_OF_DUMP,
         "stream")
    wait = [e for e in run.of("IN_WIRE") if e["line"] == "3"]
    expect(len(wait) == 1 and longs[-1].us > wait[0].us, "the F7 came before the WAIT: %s" % wait)
    held = (longs[-1].us - wait[0].us) / 1000
    expect(held < 9000, "the F7 came %.0f ms after the WAIT: the stop did not end the wait" % held)
    expect(run.ended_after_signal < 5, "wavlift.exe ended %.1f s after Ctrl-C" % run.ended_after_signal)
    # The close found the buffers queued: the reset gave every one back.
    calls = [e for e in run.events if e.kind in INPUT_CALLS + ("IN_DONE",)]
    kinds = [e.kind for e in calls]
    close = kinds.index("IN_CLOSE")
    first = close - 2 * BUFFERS - 1
    expect(kinds[first:close + 1] ==
           ["IN_DONE"] * BUFFERS + ["IN_RESET"] + ["IN_UNPREPARE"] * BUFFERS + ["IN_CLOSE"] and
           all(e["by"] == "reset" for e in calls[first:first + BUFFERS]),
           "calls before the close: %s" % kinds[max(0, close - 12):close + 1])
    expect(run.of("CLOSE")[-1].us > calls[close].us, "the output closed before the input")
    return "held by WAIT for %.0f ms until Ctrl-C; wavlift.exe ended %.2f s after it" % (held, run.ended_after_signal)


@check
def input_not_opened(wine, fx):
    """-i with a port that does not open (past the list, none at all, not a number, held elsewhere): exit 1, nothing sent"""
    cases = [
        (["-i", "1"], dict(in_devices=1), b"1", rb"wavlift: no MIDI in port 1: the ports are 0 to 0\r\n"),
        (["-i", "0"], dict(in_devices=0), b"0", rb"wavlift: this machine has no MIDI input port\r\n"),
        (["-i", "x"], dict(in_devices=2), b"x",
         rb"wavlift: -i x: not a port number; the input ports are listed by wavlift -h\r\n"),
        (["-i", "0"], dict(in_devices=1, in_busy=1), b"0", rb"wavlift: MIDI in port 0: [^\r\n]*\w[^\r\n]*\r\n"),
    ]
    reasons = []
    for args, settings, port, reason in cases:
        run = wine.run(["ten.wav"] + args, devices=1, **settings)
        what = " ".join(args) + " with %d input devices" % settings["in_devices"]
        expect(run.code == 1, "%s: exit code %d" % (what, run.code))
        same(after_banner(run.out), b"\r\nerror: could not open MIDI in port %s\r\n" % port, what)
        expect(re.fullmatch(reason, run.err), "%s: stderr %r" % (what, run.err))
        nothing_sent(run)
        expect([(e.kind, e["result"]) for e in run.of("OPEN", "CLOSE")] == [("OPEN", "0"), ("CLOSE", "0")],
               "%s: the output port opened and closed: %s" % (what, [e.fields for e in run.of("OPEN", "CLOSE")]))
        expect(all(e["result"] != "0" for e in run.of("IN_OPEN")), "%s: an input opened" % what)
        reasons.append(run.err.decode("cp1252").strip())
    return "held elsewhere: " + reasons[-1]


def make_fixtures(work):
    fx = {}
    fx["long_data"] = tone(7801, 22050)  # 15602 bytes: 131 packets, the last with one sample
    fx["long"] = work / "transfer.wav"
    write_wave(fx["long"], fx["long_data"], 22050)
    fx["short_data"] = tone(10, 22050)
    fx["short"] = work / "short.wav"
    write_wave(fx["short"], fx["short_data"], 22050)
    fx["snare_data"] = tone(200, 32000)
    fx["snare"] = work / "Snare 01.wav"
    write_wave(fx["snare"], fx["snare_data"], 32000)
    # A file as editors write them: a LIST chunk between format and data.
    folder = work / "My Samples"
    folder.mkdir(exist_ok=True)
    fx["ansi_data"] = tone(300, 44100)
    fx["ansi"] = folder / "Grüße Drum 01.wav"
    write_riff(fx["ansi"], [(b"fmt ", pcm_format(44100)),
                            (b"LIST", b"INFOISFT" + struct.pack("<I", 7) + b"wavlif\x00"),
                            (b"data", fx["ansi_data"])])
    fx["stereo"] = work / "stereo.wav"
    write_wave(fx["stereo"], bytes(400), 22050, channels=2)
    fx["eight_bit"] = work / "eight.wav"
    write_wave(fx["eight_bit"], bytes([128]) * 200, 22050, width=1)
    fx["float"] = work / "float.wav"
    write_riff(fx["float"], [(b"fmt ", pcm_format(22050, bits=32, tag=3)), (b"data", bytes(400))])
    fx["not_riff"] = work / "notes.wav"
    fx["not_riff"].write_bytes(b"not a RIFF file\r\n")
    frames = [((i * 2654435) % 0x1000000 - 0x800000, (i * 40503) % 0x1000000 - 0x800000)
              for i in range(400)]
    frames[:2] = [(0x7FFFFF, 0x7FFFFF), (-0x800000, -0x800000)]
    fx["stereo24"] = work / "stereo24.wav"
    write_wave(fx["stereo24"], b"".join(struct.pack("<i", v)[:3] for f in frames for v in f), 22050,
               channels=2, width=3)
    fx["stereo24_mono"] = mono_of_stereo24(frames)
    fx["looped_data"] = tone(1000, 22050)
    fx["looped"] = work / "looped.wav"
    write_riff(fx["looped"], [(b"fmt ", pcm_format(22050)), (b"data", fx["looped_data"]),
                              (b"smpl", struct.pack("<9I", 0, 0, 45351, 62, 1 << 30, 0, 0, 1, 0) +
                               struct.pack("<6I", 0, 1, 100, 899, 0, 0))])
    fx["ten_data"] = tone(590, 22050)  # 1180 bytes: 10 packets, the last part filled
    fx["ten"] = work / "ten.wav"
    write_wave(fx["ten"], fx["ten_data"], 22050)
    fx["folder"] = work / "folder.wav"
    fx["folder"].mkdir(exist_ok=True)
    # For -f: 0.1 s of 24-bit stereo at 48 kHz with a loop, of float at 44.1 kHz.
    stereo = [(int(0x600000 * math.sin(i * 0.061)), int(0x500000 * math.sin(i * 0.23 + 1))) for i in range(4800)]
    fx["stereo48k"] = work / "stereo48k.wav"
    write_riff(fx["stereo48k"], [
        (b"fmt ", pcm_format(48000, channels=2, bits=24)),
        (b"data", b"".join(struct.pack("<i", v)[:3] for f in stereo for v in f)),
        (b"smpl", struct.pack("<9I", 0, 0, 20833, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 1000, 3999, 0, 0))])
    fx["float44k"] = work / "float44k.wav"
    write_riff(fx["float44k"], [(b"fmt ", pcm_format(44100, bits=32, tag=3)),
                                (b"data", b"".join(struct.pack("<f", 0.8 * math.sin(i * 0.13) + 0.15 * math.sin(i * 1.9))
                                                   for i in range(4410)))])
    return fx


@check
def unit_suites(wine, fx):
    """the unit and robustness suites built for Windows pass under Wine, the tests that need POSIX left out"""
    result = subprocess.run(["ctest", "--test-dir", str(wine.unit_tests), "-j4", "-V"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=900)
    out = result.stdout.decode("utf-8", "replace")
    failed = re.findall(r"\[  FAILED  \] (\S+) \(", out)
    # The entries' outputs are interleaved: the lines that tell what failed.
    told = [line for line in out.splitlines()
            if re.search(r"FAILED|Failure|Unhandled|Test Failed|\*\*\*|Exception", line)]
    expect(result.returncode == 0 and not failed,
           "ctest exit code %d, failed: %s\n%s" % (result.returncode, failed, "\n".join(told[:60])))
    passed = sum(int(n) for n in re.findall(r"\[  PASSED  \] (\d+) tests?\.", out))
    left_out = re.search(r"Google Test filter = -(\S+)", out)
    expect(passed > 0 and left_out, "no test ran, or none left out: %s" % out[-2000:])
    return "%d tests passed; left out: %s" % (passed, left_out.group(1).replace(":", ", "))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, type=Path)
    parser.add_argument("--probe", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--linux", required=True, type=Path, help="the Linux build's wavlift, for -f")
    parser.add_argument("--unit-tests", required=True, type=Path, help="the cross build of the unit tests")
    options = parser.parse_args()
    options.work.mkdir(parents=True, exist_ok=True)
    fx = make_fixtures(options.work)
    wine = Wine(options.exe.resolve(), options.work.resolve(), options.probe.resolve(), options.linux.resolve(),
                options.unit_tests.resolve())
    passed = failed = 0
    for function in CHECKS:
        title = function.__doc__
        try:
            figures = function(wine, fx)
            passed += 1
            print("ok    %s" % title + ("\n      %s" % figures if figures else ""))
        except Failure as failure:
            failed += 1
            print("FAIL  %s\n      %s" % (title, str(failure).replace("\n", "\n      ")))
        except Exception:  # a broken check counts as failed, with its trace
            failed += 1
            print("FAIL  %s\n%s" % (title, traceback.format_exc()))
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
