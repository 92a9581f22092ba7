#!/usr/bin/env python3
"""Boots one VM per name in tests/vm/cases, all at once, and checks each.

For every run the reference is wavlift_capture with the same command line in
the same folder of waves: its exit code, its standard output and the bytes it
handed to the fake device. A VM passes when each of its runs gave the same
exit code and output, the reference's standard error (nothing on a clean run,
the warnings of a run that sent a sample the sampler may not take, the reason
of the help screen without a file) and one reason line when it failed, when
its wire holds exactly the reference streams of its runs, one after the
other, and when the pauses between the messages on the wire are at least
those of the transfer. A run that the driver's unbind or a
signal ends midway has a VM of its own: its wire must hold a prefix of the
reference stream (whole messages after a signal), its output the reference's
report, some of its marks and the error, and it must end within 2 s.

The line is two-way. In a VM that listens, the host plays the S900 of
tests/sampler.py on it while wavlift sends, and wavlift_listen reads the input
side of the same device: it must have read exactly the bytes the host wrote,
in order, made up the handshakes the host sent, and ended its last read at its
deadline; the host's sampler must have heard the wire as it hears the
reference stream. In a closed-loop run wavlift itself hears that sampler
(-i): the wire must hold the open loop's reference with what the sampler's
script implies (a message again after each NAK; the dump cut and ended with
F7 where the sampler refused), the output and standard error must say so,
the sampler must log what its script implies, and the wire's times in both
directions must show each message going out at once after the answer to the
one before, and the open loop's pauses after 2 s without one. A port held by
another process, output or input, fails at once, naming the holder.

A VM that receives (-g) has the host play the sampler asked for a sample
(tests/sampler.py's Sender): its dump goes out a unit at a time on the
guest's answers. The wire must hold exactly the request and the answers the
host's model gives, standard output the report the model's figures make,
and the file written in the guest must be the model's own WAV file byte for
byte; on every end short of a whole dump the target stays as it was and no
temporary file is left.

A run with peer:hold has the tests' sequencer client (wavlift_seqpeer) hold
the port through the sequencer, as a sound server's MIDI bridge does: a send
must reach the wire through the ALSA sequencer, byte for byte and paced as a
raw run, with one line on standard error naming the holder; the closed loop
must hear the sampler through it; -g must be refused before anything is
sent, with the reason. With peer:port the client offers a port only the
sequencer has: the help screen lists it after the serial port, and a send to
it must reach the client as one SysEx event per message, each the reference's
bytes, spaced by at least its wire time and the pause after it. The guest's
kernel must log no "MIDI output buffer overrun" in a VM with a peer.
"""
import argparse
import base64
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import sampler  # noqa: E402  (tests/sampler.py)
import make_waves  # noqa: E402  (tests/vm/make_waves.py)

# The fake offers one device, "Capture"; inside the VM the one device is the
# driver's output substream "Serial MIDI 1", to which the backend adds its
# ALSA address.
CAPTURE_PORT_LINE = b"                     (0) Capture\n"
SERIAL_PORT_LINE = b"                     (0) Serial MIDI 1 hw:0,0,0\n"
# The same device's input, as wavlift_listen lists it.
SERIAL_INPUT_LINE = "in 0: Serial MIDI 1 hw:0,0,0"
# A port that the init's sleep holds, as the reason names it.
HELD_REASON = "port busy: process %d (sleep) holds it; quit that program or close the port in it"
# The port that wavlift_seqpeer port offers: the first program's client.
PEER_PORT_LINE = b"                     (1) Peer port 128:0\n"
# A send through the sequencer to a port that wavlift_seqpeer hold holds.
ROUTE_LINES = {"out": b"wavlift: MIDI out port 0 is held by wavlift_seqpeer (PID %d): sending through the ALSA"
                      b" sequencer\n",
               "in": b"wavlift: MIDI in port 0 is held by wavlift_seqpeer (PID %d): reading through the ALSA"
                     b" sequencer\n"}
# -g refused on the input port that wavlift_seqpeer holds, or on its own port.
RECEIVE_HELD = (b"wavlift: MIDI in port 0 is held by wavlift_seqpeer (PID %d): receiving needs its raw device,"
                b" as the sampler's dump header, which has no F7, never comes through the ALSA sequencer; quit"
                b" that program or close the port in it\n")
RECEIVE_SEQ_ONLY = (b"wavlift: MIDI in port 1 (Peer port 128:0) is the ALSA sequencer's alone: receiving needs"
                    b" a raw MIDI port, as the sampler's dump header, which has no F7, never comes through the"
                    b" sequencer\n")
# Answers in pieces are written this far apart, so that each reaches the
# guest on its own (the UART hands on what waits after 4 character times).
PIECE_GAP = 0.003

VM_SECONDS = 240
# A run that the unbind or the signal ends must be over within this.
EVENT_MS = 2000
# Runs that end midway, and the last line of their standard output.
MIDWAY = {"unplug": (4, b"\nerror: sending to MIDI out port 0\n"),
          "interrupt": (130, b"\nerror: interrupted\n"),
          "terminate": (143, b"\nerror: interrupted\n")}
SIGNALS = {"interrupt": 2, "terminate": 15}
# Kinds whose VM has the host answer as the sampler.
ANSWERED = ("listen", "loop")
# -g with a list into a folder, the host as a sampler holding the samples
# that the sample:WORD+WORD arguments give; backupstop is SIGINT 2 s in.
BACKUP = ("backup", "backupstop")
KINDS = ("run", "help", "held", "closed", "heldin", "loopheld", "get", "restore") + ANSWERED + tuple(MIDWAY) + BACKUP
PROBE_SECONDS = 30

running = set()
running_lock = threading.Lock()


class Case:
    def __init__(self, vm, kind, args):
        self.vm, self.kind = vm, kind
        # sampler:WORD arguments are the host's sampler's script.
        self.sampler = [a[len("sampler:"):] for a in args if a.startswith("sampler:")]
        # sender:WORD arguments: the script of the host's sampler asked for a sample.
        self.sender = [a[len("sender:"):] for a in args if a.startswith("sender:")]
        # sample:WORD+WORD arguments: the samples of the host's sampler, from 0.
        self.samples = [a[len("sample:"):].split("+") for a in args if a.startswith("sample:")]
        # peer:hold, peer:port: what the tests' sequencer client does meanwhile.
        self.peer = next((a[len("peer:"):] for a in args if a.startswith("peer:")), None)
        self.args = [a for a in args if not a.startswith(("sampler:", "sender:", "sample:", "peer:"))]
        self.restore = False  # a loop run that sends a backup back
        self.files = {}  # backup: the file names in the folder after the run, and their bytes
        self.peer_stream = b""  # peer:port: what the sequencer-only port must receive
        self.file = None  # get: the target's bytes expected after the run; None: no file
        self.code = None
        self.stdout = b""
        self.stderr = b""
        self.stream = b""
        self.full_stdout = b""  # midway runs: the reference's, of the whole run
        self.full_stream = b""
        self.stderr_line = None  # the exact reason expected, when known
        self.plan = []  # loop runs: the messages of the expected stream, as Sent
        self.sampler_log = []  # loop runs: what the host's sampler must log

    def title(self):
        if self.kind == "heldin":
            return "wavlift_listen 0 100, input port held by another process"
        line = " ".join(["wavlift"] + [shlex.quote(a) for a in self.args])
        line += {"hold": ", the port held through the sequencer", "port": ", a port only the sequencer has",
                 None: ""}[self.peer]
        return line + {"held": ", port held by another process", "closed": " >&-",
                       "unplug": ", driver unbound midway", "interrupt": ", SIGINT midway",
                       "terminate": ", SIGTERM midway",
                       "listen": ", the host as the sampler (%s)" % (" ".join(self.sampler) or "ACK"),
                       "get": ", the host as the sampler sending (%s)" % (" ".join(self.sender) or "a whole dump"),
                       "loop": ", closed loop with the host as the sampler (%s)" % (
                           " ".join(self.sampler) or "ACK"),
                       "loopheld": ", input port held by another process",
                       "backup": ", the host as a sampler holding %d samples" % len(self.samples),
                       "backupstop": ", the host as a sampler holding %d samples, SIGINT 2 s in" % len(
                           self.samples),
                       }.get(self.kind, "")


def read_cases(path):
    cases = []
    for line in Path(path).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split(None, 2)
        if len(words) < 2 or words[1] not in KINDS:
            raise ValueError("%s: no such case: %s" % (path, line))
        case = Case(words[0], words[1], shlex.split(words[2]) if len(words) > 2 else [])
        # A restore is a closed loop with a check of its own: the words taken.
        case.restore = case.kind == "restore"
        if case.restore:
            case.kind = "loop"
        cases.append(case)
    for case in cases:
        if case.kind in MIDWAY and [c.vm for c in cases].count(case.vm) != 1:
            raise ValueError("%s: a %s run needs a VM of its own" % (path, case.kind))
        samplers = ANSWERED + ("get",) + BACKUP
        if case.kind in samplers and [c.vm for c in cases if c.kind in samplers].count(case.vm) != 1:
            raise ValueError("%s: a VM has one sampler, so one listen, loop or get run" % path)
    return cases


def run_group(cmd, timeout, **kw):
    """Runs cmd in its own process group; kills the group if it outlives timeout."""
    proc = subprocess.Popen(cmd, start_new_session=True, stdin=subprocess.DEVNULL, **kw)
    with running_lock:
        running.add(proc)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
    finally:
        with running_lock:
            running.discard(proc)
    return proc.returncode, out, err


def capture(case, build, waves, work, index):
    if case.kind in ("heldin", "loopheld", "get") + BACKUP:
        return  # wavlift does not run, never sends, or the host's model is the reference
    stream_file = work / ("reference-%s-%d.bin" % (case.vm, index))
    env = dict(os.environ, WAVLIFT_CAPTURE=str(stream_file))
    args = case.args
    if case.peer == "port" and "-m" in args:
        # The fake's one port stands for the sequencer's.
        at = args.index("-m")
        args = args[:at] + ["-m", "0"] + args[at + 2:]
    if case.kind == "loop":
        # The open loop's reference: the same line without -i and its port.
        at = args.index("-i")
        args = args[:at] + args[at + 2:]
    code, out, err = run_group([str(build / "tests" / "wavlift_capture")] + args, 60,
                               cwd=waves, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    case.code, case.stdout, case.stderr = code, out, err
    case.stream = stream_file.read_bytes() if stream_file.exists() else b""


def field(label, value):
    return "%12s: %-12s" % (label, value)


def expect_get(case, waves):
    """What a run that receives must show, from the host's model of the
    sampler: exit code, standard output after the banner, the reason line,
    the wire and the target file."""
    s = sampler.SenderScript(case.sender)
    target, number = case.args[0], int(case.args[case.args.index("-g") + 1])
    before = (waves / target).read_bytes() if (waves / target).exists() else None
    out, reasons, error = sample_report(s, number, target)
    if error:
        out += "\nerror: %s\n" % error
    case.code = 5 if error else 0
    case.stdout = out.encode()
    case.stderr_line = "".join("wavlift: %s\n" % r for r in reasons).encode()
    case.stream = sampler.Sender(s).wire(number)
    case.file = before if error else sampler.Sender(s).wave()


def sample_report(s, number, target):
    """What receiving sample number of script s into target shows: standard
    output without the error line, the reasons on stderr, and the error (None
    for a whole dump)."""
    blocks = s.blocks()
    out = "\nreceiving: [%d] into %s\n\n" % (number, target)
    if s.silent_from != sampler.HEADER and s.cancel_at != sampler.HEADER:
        lstart, lend, ltype = s.loop
        looped = ltype <= 1 and lstart + 5 <= lend <= s.words
        out += (field("samples", s.words) + field("rate", sampler.rate_of_period(s.period)) +
                field("bits", s.bits) + "\n")
        out += (field("loop", "Alternating" if ltype else "Looping") + field("loop start", lstart) +
                field("loop end", lend - 1) if looped else field("loop", "none")) + "\n\n"
    reasons = []
    if s.corrupt_at != sampler.NEVER:
        reasons.append("blocks asked for again (NAK), 1 time of %d blocks: %d" % (blocks, s.corrupt_at + 1))
    taken = blocks
    if s.silent_from == sampler.HEADER:
        error, taken = "no sample dump from the sampler", 0
        reasons.append("no reply to the request for sample %d in 3 s: check both cables (our MIDI out to the "
                       "sampler's in, its out to our in), the MIDI in port (-i 0) and that the sampler holds "
                       "sample %d" % (number, number))
    elif s.silent_from != sampler.NEVER:
        error, taken = "the sample dump broke off", min(s.silent_from, blocks)
        reasons.append("the sampler fell silent awaiting block %d of %d; cancel sent" % (s.silent_from + 1, blocks)
                       if s.silent_from < blocks else "no end of the dump (F7) after its last block; cancel sent")
    elif s.cancel_at != sampler.NEVER:
        error, taken = "the sample dump broke off", s.cancel_at
        reasons.append("the sampler cancelled the dump at block %d of %d" % (s.cancel_at + 1, blocks))
    else:
        error = None
    out += "|" * sum(marks_in(first, s.words) for first in range(0, 120 * taken, 120))
    return out, reasons, error


def numbers_text(numbers):
    """Numbers as -g takes them, runs as ranges: 0-3,7."""
    parts, i = [], 0
    while i < len(numbers):
        j = i
        while j + 1 < len(numbers) and numbers[j + 1] == numbers[j] + 1:
            j += 1
        parts.append("%d" % numbers[i] if i == j else "%d-%d" % (numbers[i], numbers[j]))
        i = j + 1
    return ",".join(parts)


def numbers_of(text):
    """The numbers a -g list names, in its order: 0-3,7 is 0, 1, 2, 3, 7."""
    numbers = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        numbers += range(int(first), int(last or first) + 1)
    return numbers


def expect_backup(case):
    """-g with a list or all into a folder, from the host's model of a sampler
    holding case.samples: each number's report, the summary, the reasons with
    their sample's number, the wire and the files. all ends at the first
    number it holds not."""
    folder, value = case.args[0], case.args[case.args.index("-g") + 1]
    scripts = [sampler.SenderScript(words) for words in case.samples]
    if value == "all":
        numbers = list(range(len(scripts) + 1))
    else:
        numbers = []
        for item in value.split(","):
            first, _, last = item.partition("-")
            numbers += range(int(first), int(last or first) + 1)
    out, reasons, wire, received, missed = "", [], b"", [], []
    for n in numbers:
        target = "%s/%03d.wav" % (folder, n)
        request = bytes([sampler.SYSEX, 0x7E, 0x03, n, 0x00, sampler.END])
        if n >= len(scripts):
            out += "\nreceiving: [%d] into %s\n\n" % (n, target)
            wire += request + bytes([sampler.SYSEX, 0x7E, sampler.CANCEL, sampler.END])
            if value == "all":
                break
            reasons.append("sample %d: no reply to the request in 3 s: the sampler holds no sample %d, or a cable "
                           "or -i is wrong" % (n, n))
            missed.append(n)
            continue
        text, why, error = sample_report(scripts[n], n, target)
        out += text
        reasons += ["sample %d: %s" % (n, r) for r in why]
        wire += sampler.Sender(scripts[n]).wire(n)
        if error:
            missed.append(n)
        else:
            received.append(n)
            case.files["%03d.wav" % n] = sampler.Sender(scripts[n]).wave()
    out += "\nreceived %d of %d samples into %s/" % (len(received), len(received) + len(missed), folder)
    out += (": " + numbers_text(received) if received else "") + (
        "; not received: " + numbers_text(missed) if missed else "") + "\n"
    case.code = 0 if received and not missed else 5
    case.stdout, case.stream = out.encode(), wire
    case.stderr_line = "".join("wavlift: %s\n" % r for r in reasons).encode()
    case.ends_at = numbers[-1] if value == "all" else None


def marks_in(first, words):
    data = 2 * words
    step = data // 79
    return sum(1 for k in range(60) if step == 0 or (first + 2 * k) % step == 0 or (first + 2 * k + 1) % step == 0)


def expect(cases, waves):
    """Turns the capture results into what the VM must show."""
    for case in cases:
        if case.kind in ("heldin", "loopheld"):
            case.code = 1
            continue
        if case.kind == "get":
            expect_get(case, waves)
            continue
        if case.kind in BACKUP:
            expect_backup(case)
            continue
        if case.code not in (0, 1, 2, 3):
            raise ValueError("the reference %s ended with %s: %r" % (
                case.title().replace("wavlift", "wavlift_capture", 1), case.code, case.stderr[:300]))
        if case.kind in MIDWAY and case.code != 0:
            raise ValueError("the reference %s did not send the whole wave" % case.title())
    help_case = next(c for c in cases if c.kind == "help")
    banner = b"\n".join(help_case.stdout.split(b"\n")[:2]) + b"\n"
    for case in cases:
        if case.kind == "get" and case.peer:
            # Refused before anything is sent; judge() knows the holder's pid.
            case.code, case.stream, case.stderr_line = 1, b"", b""
            case.stdout = banner + b"\nerror: could not open MIDI in port %s\n" % (
                case.args[case.args.index("-i") + 1].encode())
            target = waves / case.args[0]
            case.file = target.read_bytes() if target.exists() else None
            continue
        if case.kind in ("get",) + BACKUP:
            case.stdout = banner + case.stdout
            continue
        if case.kind == "help":
            # One line under -m, one under -i: the device both ways.
            if case.stdout.count(CAPTURE_PORT_LINE) != 2:
                raise ValueError("the capture help screen has not two port lines %r" % CAPTURE_PORT_LINE)
            case.stdout = case.stdout.replace(CAPTURE_PORT_LINE, SERIAL_PORT_LINE)
        elif case.kind == "held":
            case.code = 1
            case.stdout = banner + b"\nerror: could not open MIDI out port 0\n"
            case.stderr_line = b""  # it names the holder: judge() knows its pid
        elif case.kind == "loopheld":
            case.stdout = banner + b"\nerror: could not open MIDI in port 0\n"
            case.stderr_line = b""  # as for held
        elif case.kind == "closed":
            case.stdout = b""
        elif case.kind == "loop":
            closed_loop(case, waves)
        elif case.kind in MIDWAY:
            case.full_stdout, case.full_stream = case.stdout, case.stream
            case.code = MIDWAY[case.kind][0]
            case.stream = b""
        # The fake's reasons are its own; the system's stand in the VM.
        if case.stderr_line is None and b"fake error" not in case.stderr:
            case.stderr_line = case.stderr
        if case.peer == "port" and case.kind == "help":
            case.stdout = case.stdout.replace(SERIAL_PORT_LINE, SERIAL_PORT_LINE + PEER_PORT_LINE)
        elif case.peer == "port" and case.kind == "run":
            case.peer_stream, case.stream = case.stream, b""
        # The help screen and the failed runs send nothing, whatever the
        # capture says; a dump the sampler refused was begun all the same.
        if case.kind != "loop" and (case.kind not in ("run", "closed", "listen") or case.code != 0):
            case.stream = b""


# The closed loop's waits, in s: an answer within 2 s of a message, each
# WAIT 10 s more, at most 60 s for one message; a message that the sampler
# asks for on its fourth send is refused.
ANSWER_WAIT, WAIT_MORE, WAIT_MOST, MOST_SENDS = 2.0, 10.0, 60.0, 4
REFUSED = b"\nerror: the sampler refused the transfer\n"


class Sent:
    """A message of a closed-loop run, as the expected stream holds it: its
    place there, its role ("message" for a dump header or packet, "end" for
    the F7, "sample header"), whether the sender awaited an answer to it, and
    the answer it took: its kind (None when none came in time) and its index
    among all the handshakes the sampler sent."""

    def __init__(self, name, start, end, role, awaited, kind=None, answer=None):
        self.name, self.start, self.end, self.role = name, start, end, role
        self.awaited, self.kind, self.answer = awaited, kind, answer


def marks_in_packet(first, data_bytes):
    """The progress marks printed before a packet: one per two-byte slot whose
    offset or next offset is a multiple of a 79th of the data."""
    step = data_bytes // 79
    return sum(1 for b in range(first, first + 120, 2) if step == 0 or b % step == 0 or (b + 1) % step == 0)


def data_bytes(path):
    """The size of a wave file's data chunk."""
    data = Path(path).read_bytes()
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return size
        at += 8 + size + (size & 1)
    raise ValueError("%s has no data chunk" % path)


def is_16_bit_mono(path):
    """A PCM wave of one channel and 16 bits, which -x leaves as it is."""
    data = Path(path).read_bytes()
    at = data.find(b"fmt ")
    return at >= 0 and data[at + 8:at + 12] == b"\x01\x00\x01\x00" and data[at + 22:at + 24] == b"\x10\x00"


def answer_taken(answers):
    """The answer the sender takes among the sampler's handshakes to one
    message, (kind, position), or (None, None) when none comes in time: the
    first that is not WAIT; each WAIT allows 10 s more."""
    deadline = ANSWER_WAIT
    for n, (after, _, name) in enumerate(answers):
        if after > deadline:
            break
        kind = name.split()[0]
        if kind != "WAIT":
            return kind, n
        deadline = min(after + WAIT_MORE, WAIT_MOST)
    return None, None


def closed_loop(case, waves):
    """What `wavlift ... -i PORT` must give against the host's sampler, from
    the reference of the same line without -i and from the sampler's script:
    a message sent again after each NAK, the dump ended with F7 where the
    sampler refused and nothing after it, the rest of a sample open loop
    after a message it left unanswered; the marks up to the refusal, the
    exit code, the lines on standard error, and what the sampler logs."""
    found = dumps(case.stream)
    if case.code != 0 or not found:
        raise ValueError("the open-loop reference of %s sent no whole dumps" % case.title())
    if {"-x", "-convert"} & set(case.args) and not all(
            is_16_bit_mono(waves / a) for a in case.args if a.lower().endswith(".wav")):
        raise ValueError("%s: the marks are counted from the files' data chunks, so -x only on 16-bit mono"
                         % case.title())
    files = [a for a in case.args if a.endswith(".wav")]
    port = case.args[case.args.index("-i") + 1]
    # Per sample: its report, then its marks.
    parts = re.split(rb"(?=\ndumping: )", case.stdout)
    if len(parts) != len(found) + 1 or len(files) != len(found):
        raise ValueError("the reference of %s has not one report and one file per dump" % case.title())
    receiver = sampler.Receiver(sampler.Script(case.sampler))
    stream, stdout, stderr, plan = bytearray(), bytearray(parts[0]), bytearray(case.stderr), []
    handshakes = 0

    def send(name, message, role, listening):
        nonlocal handshakes
        answers = [a for a in receiver.hear(message) if a[2] is not None]
        kind, n = answer_taken(answers) if listening else (None, None)
        plan.append(Sent(name, len(stream), len(stream) + len(message), role, listening, kind,
                         None if n is None else handshakes + n))
        stream.extend(message)
        handshakes += len(answers)
        return kind

    refused = False
    for ends, report, path in zip(found, parts[1:], files):
        head = report.rstrip(b"|")
        number = int(re.match(rb"\ndumping: .* as \[(-?\d+)\]", head).group(1))
        size = data_bytes(Path(waves) / path)
        starts = [ends[0] - 19] + ends[:-3]
        messages = [case.stream[a:b] for a, b in zip(starts, ends[:-2])]
        total = len(messages) - 1
        if len(report) - len(head) != sum(marks_in_packet(120 * k, size) for k in range(total)):
            raise ValueError("%s: the marks are not those of its packets" % case.title())
        stdout += head
        listening, resent, refusal = True, [], None
        for at, message in enumerate(messages):
            if at > 0:
                stdout += b"|" * marks_in_packet(120 * (at - 1), size)
            for sends in range(1, MOST_SENDS + 1):
                name = "sample %d: %s" % (number, "the dump header" if at == 0 else "packet %d" % (at - 1))
                kind = send(name + (" (send %d)" % sends if sends > 1 else ""), message, "message", listening)
                if not listening or kind == "ACK":
                    break
                if kind is None:
                    listening = False
                    stderr += (b"wavlift: no reply from the sampler on MIDI in port %s; sample %d sent without"
                               b" handshake\n" % (port.encode(), number) if at == 0 else
                               b"wavlift: no reply from the sampler on MIDI in port %s after block %d of %d;"
                               b" the rest of sample %d sent without handshake\n" % (
                                   port.encode(), at, total, number))
                    break
                if kind == "cancel" or sends == MOST_SENDS:
                    refusal = kind
                    break
                if at > 0:
                    resent.append(at)
            if refusal:
                break
        send("sample %d: the F7 that ends the dump" % number, b"\xf7", "end", False)
        if resent:
            which = ", ".join(str(at) for at in resent[:8]) + (", ..." if len(resent) > 8 else "")
            stderr += b"wavlift: sample %d: the sampler asked for blocks again (NAK), %d resend%s of %d blocks:" \
                      b" %s\n" % (number, len(resent), b"" if len(resent) == 1 else b"s", total, which.encode())
        if refusal:
            refused = True
            stdout += REFUSED
            where = (b"the dump header" if at == 0 else b"block %d of %d" % (at, total))
            stderr += (b"wavlift: sample %d: the sampler cancelled the dump after its header (a sample it cannot"
                       b" take: too long, a rate it does not play, or no room)\n" % number
                       if refusal == "cancel" and at == 0 else
                       b"wavlift: sample %d: the sampler cancelled the dump after %s\n" % (number, where)
                       if refusal == "cancel" else
                       b"wavlift: sample %d: the sampler asked for %s four times (NAK) and never took it\n" % (
                           number, where))
            break
        send("sample %d: the sample header" % number, case.stream[ends[-2]:ends[-1]], "sample header", False)
    case.code = 5 if refused else 0
    case.stream, case.stdout, case.stderr_line = bytes(stream), bytes(stdout), bytes(stderr)
    case.plan, case.sampler_log = plan, receiver.log_lines()


def qemu_command(accel, kernel, initrd, vm, folder, wire_socket):
    cmd = ["timeout", "-k", "5", str(VM_SECONDS if vm != "probe" else PROBE_SECONDS),
           "qemu-system-x86_64", "-accel", accel, "-m", "256", "-smp", "1",
           "-nographic", "-no-reboot", "-nodefaults",
           "-serial", "file:%s" % (folder / "console.log"),
           "-chardev", "socket,id=wire,path=%s" % wire_socket, "-serial", "chardev:wire",
           "-kernel", str(kernel), "-initrd", str(initrd),
           "-append", "console=ttyS0 quiet panic=-1 wlvm=%s" % vm]
    if accel == "kvm":
        cmd[cmd.index("-m"):cmd.index("-m")] = ["-cpu", "host"]
    return cmd


class Boot:
    def __init__(self, vm, folder):
        self.vm, self.folder = vm, folder
        self.code = None
        self.seconds = 0.0
        self.runs = {}  # index -> (exit code, ms, stdout, stderr, ms from the event to the end)
        self.done = False
        self.fatal = None
        self.console = ""
        self.qemu_log = ""
        self.wire = b""
        self.arrivals = []  # (host time in s, offset of the first byte, byte count)
        self.sampler = None  # the host's sampler, in a VM that listens
        self.departures = []  # (host time in s, bytes, handshake completed or None) of what the host wrote
        self.files = {}  # index -> the target file after a run that receives
        self.folders = {}  # index -> {name: bytes} of the folder after a backup run
        self.left = {}  # index -> the temporary files left beside it
        self.overruns = None  # the guest kernel's "MIDI output buffer overrun" messages


def answer_wire(connection, result, due, wake):
    """Writes the sampler's answers to the guest at their times, each whole:
    its pieces PIECE_GAP apart."""
    while True:
        with wake:
            while not due:
                wake.wait()
            at, pieces = due[0]
            if pieces is None:
                return
            left = at - time.monotonic()
            if left > 0:
                wake.wait(left)  # an earlier answer may come meanwhile
                continue
            due.pop(0)
        for n, (piece, name) in enumerate(pieces):
            if n > 0:
                time.sleep(PIECE_GAP)
            # Timed as the write begins: the guest may answer, and the
            # receiver time that, before this thread runs again.
            leaving = time.monotonic()
            try:
                connection.sendall(piece)
            except OSError:
                return
            result.departures.append((leaving, piece, name))


def receive_wire(listener, result):
    """Takes what qemu sends from the second COM port, timing every piece;
    with a sampler, answers it on the same line."""
    try:
        connection, _ = listener.accept()
    except OSError:
        return
    due, wake = [], threading.Condition()  # (host time, [(piece, handshake or None)]) by time
    answerer = threading.Thread(target=answer_wire, args=(connection, result, due, wake))
    answerer.start()
    with connection:
        wire = bytearray()
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            now = time.monotonic()
            result.arrivals.append((now, len(wire), len(piece)))
            wire += piece
            if result.sampler is None:
                continue
            answer = []
            for after, bytes_, name in result.sampler.hear(piece):
                if not answer or answer[-1][1][-1][1] is not None:
                    answer.append((now + after, []))
                answer[-1][1].append((bytes_, name))
            with wake:
                due += answer
                due.sort(key=lambda d: d[0])
                wake.notify()
        with wake:
            due.insert(0, (0, None))
            wake.notify()
        answerer.join()
    result.wire = bytes(wire)


def boot(accel, kernel, initrd, vm, work, cases=()):
    folder = work / vm
    folder.mkdir(parents=True, exist_ok=True)
    result = Boot(vm, folder)
    listening = [c for c in cases if c.kind in ANSWERED]
    if listening:
        result.sampler = sampler.Receiver(sampler.Script(listening[0].sampler))
    getting = [c for c in cases if c.kind == "get"]
    if getting:
        result.sampler = sampler.Sender(sampler.SenderScript(getting[0].sender))
    backing = [c for c in cases if c.kind in BACKUP]
    if backing:
        result.sampler = sampler.Memory([sampler.SenderScript(w) for w in backing[0].samples])
    # A socket path must stay short; the build folder may not be.
    sockets = tempfile.mkdtemp(prefix="wavlift-vm-")
    wire_socket = os.path.join(sockets, "wire")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        listener.bind(wire_socket)
        listener.listen(1)
        receiver = threading.Thread(target=receive_wire, args=(listener, result))
        receiver.start()
        began = time.monotonic()
        with open(folder / "qemu.log", "wb") as log:
            command = qemu_command(accel, kernel, initrd, vm, folder, wire_socket)
            result.code, _, _ = run_group(command, VM_SECONDS + 30, stdout=log, stderr=subprocess.STDOUT)
        result.seconds = time.monotonic() - began
        # Wakes the receiver when qemu never connected.
        listener.shutdown(socket.SHUT_RDWR)
        receiver.join()
    finally:
        listener.close()
        if os.path.exists(wire_socket):
            os.unlink(wire_socket)
        os.rmdir(sockets)
    (folder / "wire.bin").write_bytes(result.wire)
    # Both ways, for a look: "in" is what the guest sent, "out" what the host answered.
    with open(folder / "wire-times.txt", "w") as times:
        events = [(at, "in  %d bytes at offset %d" % (count, first)) for at, first, count in result.arrivals]
        events += [(at, "out " + piece.hex(" ")) for at, piece, _ in result.departures]
        for at, text in sorted(events):
            times.write("%.6f %s\n" % (at, text))
    console = folder / "console.log"
    result.console = console.read_text(errors="replace") if console.exists() else ""
    result.qemu_log = (folder / "qemu.log").read_text(errors="replace")
    parse_console(result)
    return result


def parse_console(result):
    lines = result.console.replace("\r", "").split("\n")
    current = None
    for line in lines:
        # The firmware's last words and kernel messages may share a line with
        # a report line; base64 has no "@".
        if "@@ " in line:
            line = line[line.index("@@ "):]
        match = re.match(r"@@ run (\d+) exit=(\d+) ms=(-?\d+) event=(-?\d+) holder=(-?\d+)$", line)
        if match:
            current = [int(g) for g in match.groups()] + [[]]
            continue
        if current is not None and line in ("@@ stderr %d" % current[0], "@@ probe %d" % current[0],
                                            "@@ file %d" % current[0]):
            current[5].append(None)
            continue
        if current is not None and line.startswith("@@ named %d " % current[0]):
            current[5].append(None)
            result.folders.setdefault(current[0], {})[line.split(" ", 3)[3]] = None
            continue
        if current is not None and line.startswith("@@ left %d " % current[0]):
            result.left.setdefault(current[0], []).append(line.split(" ", 3)[3])
            continue
        if current is not None and line == "@@ end %d" % current[0]:
            index, code, ms, event, holder, body = current
            parts, part = [], []
            for item in body + [None]:
                if item is None:
                    parts.append(base64.b64decode("".join(part)))
                    part = []
                else:
                    part.append(item)
            stdout, stderr, probe = (parts + [b"", b"", b""])[:3]
            if index in result.folders:
                result.folders[index] = dict(zip(result.folders[index], parts[3:]))
            elif len(parts) > 3:
                result.files[index] = parts[3]
            result.runs[index] = (code, ms, stdout, stderr, event, holder, probe.decode(errors="replace"))
            current = None
            continue
        if current is not None:
            current[5].append(line.strip())
        elif line == "@@ done %s" % result.vm:
            result.done = True
        elif re.fullmatch(r"@@ overruns \d+", line):
            result.overruns = int(line.split()[2])
        elif line.startswith("@@ fatal "):
            result.fatal = line[len("@@ fatal "):]


def pick_accel(kernel, initrd, work):
    if os.environ.get("WAVLIFT_VM_ACCEL"):
        return os.environ["WAVLIFT_VM_ACCEL"]
    cpu = Path("/proc/cpuinfo").read_text()
    if re.search(r"\b(vmx|svm)\b", cpu) and os.access("/dev/kvm", os.R_OK | os.W_OK):
        probe = in_parallel(lambda vm: boot("kvm", kernel, initrd, vm, work), ["probe"], 1)[0]
        if probe.done and probe.fatal is None:
            return "kvm"
        print("note: KVM is offered but did not boot the kernel; using TCG")
    return "tcg"


def dumps(stream):
    """Splits a reference stream into its dumps: for each, the offsets at which
    its messages end (dump header, packets, the F7 that ends the dump, sample
    header); None when the stream is not dumps one after the other. A packet
    starts with its number, 0 to 127, so the F7 after the packets ends them."""
    found, at = [], 0
    while at < len(stream):
        if stream[at:at + 3] != b"\xf0\x7e\x01" or at + 19 > len(stream):
            return None
        ends = [at + 19]
        while ends[-1] < len(stream) and stream[ends[-1]] < 0x80:
            ends.append(ends[-1] + 122)
        if ends[-1] + 130 > len(stream) or stream[ends[-1]:ends[-1] + 3] != b"\xf7\xf0\x47":
            return None
        ends += [ends[-1] + 1, ends[-1] + 130]
        found.append(ends)
        at = ends[-1]
    return found


def message_at(stream, offset):
    """Names the message of a reference stream that holds byte offset."""
    for number, ends in enumerate(dumps(stream) or []):
        if offset < ends[-1]:
            start = ends[0] - 19
            name = "sample %d: " % (number + 1) if len(dumps(stream)) > 1 else ""
            if offset < ends[0]:
                return name + "dump header byte %d" % (offset - start)
            if offset < ends[-3]:
                return name + "packet %d byte %d" % ((offset - ends[0]) // 122, (offset - ends[0]) % 122)
            if offset < ends[-2]:
                return name + "the F7 that ends the dump"
            return name + "sample header byte %d" % (offset - ends[-2])
    return "byte %d" % offset


def wire_problem(wire, cases):
    expected = b"".join(c.stream for c in cases)
    if wire == expected:
        return None
    at = next((i for i in range(min(len(wire), len(expected))) if wire[i] != expected[i]),
              min(len(wire), len(expected)))
    where, base = "past the end", 0
    for case in cases:
        if at < base + len(case.stream):
            where = "%s, %s" % (case.title(), message_at(case.stream, at - base))
            break
        base += len(case.stream)
    return ("%d bytes on the wire, %d expected; first difference at offset %d (%s): "
            "wire %s, expected %s" % (len(wire), len(expected), at, where,
                                      wire[at:at + 8].hex(" ") or "(end)",
                                      expected[at:at + 8].hex(" ") or "(end)"))


def text_problem(got, want):
    got_lines, want_lines = got.split(b"\n"), want.split(b"\n")
    for n, (g, w) in enumerate(zip(got_lines, want_lines)):
        if g != w:
            return "line %d: got %r, expected %r" % (n + 1, g, w)
    return "got %d lines, expected %d; got ends %r, expected ends %r" % (
        len(got_lines), len(want_lines), got[-40:], want[-40:])


class Tally:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, problem=""):
        if ok:
            self.passed += 1
            print("PASS  %s" % what)
        else:
            self.failed += 1
            print("FAIL  %s%s" % (what, ": " + problem if problem else ""))


def judge(result, cases, tally):
    vm = result.vm
    booted = result.done and result.fatal is None and len(result.runs) == len(cases)
    tally.check(booted, "%s: the VM ran its %d run(s) and powered off" % (vm, len(cases)),
                result.fatal or "qemu exit %s after %.1f s: %s; console ends:\n%s" % (
                    result.code, result.seconds, result.qemu_log.strip()[-500:] or "no word from qemu",
                    result.console[-1500:]))
    for index, case in enumerate(cases):
        got = result.runs.get(index)
        name = "%s: %s" % (vm, case.title())
        if got is None:
            tally.check(False, name + ": no report from the VM")
            continue
        code, ms, stdout, stderr, event, holder, probe = got
        if case.kind == "held":
            case.stderr_line = b"wavlift: MIDI out port 0: %s\n" % (HELD_REASON % holder).encode()
        if case.kind == "loopheld":
            case.stderr_line = b"wavlift: MIDI in port 0: %s\n" % (HELD_REASON % holder).encode()
            tally.check(ms < 1000, "%s: over at once" % name, "after %d ms" % ms)
        if case.peer == "hold" and case.kind == "get":
            case.stderr_line = RECEIVE_HELD % holder
        elif case.peer == "port" and case.kind == "get":
            case.stderr_line = RECEIVE_SEQ_ONLY
        elif case.peer == "hold":
            routes = ROUTE_LINES["out"] % holder + (ROUTE_LINES["in"] % holder if "-i" in case.args else b"")
            # After the option warnings, which come as the line is read; before
            # what the run says of its waves.
            lines = (case.stderr_line or b"").splitlines(keepends=True)
            parsed = 0
            while parsed < len(lines) and lines[parsed].startswith(b"wavlift: warning: -"):
                parsed += 1
            case.stderr_line = b"".join(lines[:parsed]) + routes + b"".join(lines[parsed:])
        if case.kind == "heldin":
            held_input(name, got, tally)
            continue
        if case.kind in BACKUP:
            backed_up(result, index, case, tally)
            continue
        tally.check(code == case.code, "%s: exit code %d" % (name, case.code),
                    "got %d%s" % (code, " (killed by the time limit)" if code in (124, 137) else ""))
        if case.kind in MIDWAY:
            tally.check(midway_output_problem(stdout, case) is None,
                        "%s: the report, some of the marks, then the error" % name,
                        midway_output_problem(stdout, case) or "")
            tally.check(0 <= event <= EVENT_MS, "%s: over within %d ms" % (name, EVENT_MS),
                        "%d ms after it" % event)
            print("      figure: %s: ended %d ms after the %s" % (
                case.title(), event, "unbind" if case.kind == "unplug" else "signal"))
        else:
            tally.check(stdout == case.stdout, "%s: console output (%d bytes)" % (name, len(case.stdout)),
                        text_problem(stdout, case.stdout))
        if case.code == 0 and not case.stderr_line:
            tally.check(stderr == b"", "%s: nothing on stderr" % name, repr(stderr[:300]))
        elif case.code == 0:
            tally.check(stderr == case.stderr_line, "%s: stderr as the reference's (%d lines)" % (
                name, case.stderr_line.count(b"\n")), text_problem(stderr, case.stderr_line))
        elif case.stderr_line is not None and case.kind not in MIDWAY:
            tally.check(stderr == case.stderr_line, "%s: the reason %r on stderr" % (name, case.stderr_line),
                        repr(stderr[:300]))
        else:
            reason = re.fullmatch(rb"wavlift: [^\n]+\n", stderr) is not None and b"fake error" not in stderr
            if case.kind in SIGNALS:
                reason = stderr == (b"wavlift: interrupted by signal %d; the transfer stopped between two"
                                    b" messages\n" % SIGNALS[case.kind])
            elif case.kind == "unplug":
                reason = reason and stderr.startswith(b"wavlift: MIDI out port 0: ")
            tally.check(reason, "%s: one line on stderr with the reason" % name, repr(stderr[:300]))
            print("      reason: %s" % stderr.decode(errors="replace").strip())
        if case.kind == "listen":
            listened(result, case, probe, tally)
        if case.kind == "get":
            received(result, index, case, tally)
        if case.peer_stream:
            peer_received(case, probe, tally)
        if case.kind == "loop":
            looped(result, case, sum(len(c.stream) for c in cases[:index]), tally)
        if case.restore:
            restored(result, case, tally)
        print("      %s took %d ms in the VM" % (case.title(), ms))
    if any(c.peer for c in cases):
        tally.check(result.overruns == 0, "%s: the guest's kernel logged no \"MIDI output buffer overrun\"" % vm,
                    "%s times" % result.overruns)
    midway = [c for c in cases if c.kind in MIDWAY]
    if any(c.kind == "backupstop" for c in cases):
        return  # backed_up judges its wire
    if midway:
        problem = midway_wire_problem(result.wire, midway[0]) if booted else "the VM did not finish its run"
        tally.check(problem is None, "%s: the wire holds %s of the reference bytes (%d of %d)" % (
            vm, "the first whole messages, then F7," if midway[0].kind in SIGNALS else "a prefix",
            len(result.wire), len(midway[0].full_stream)), problem or "")
        return
    # An empty wire proves nothing when the runs did not all happen.
    problem = wire_problem(result.wire, cases) if booted else "the VM did not finish its runs"
    expected = sum(len(c.stream) for c in cases)
    tally.check(problem is None, "%s: nothing reached the wire" % vm if expected == 0 else
                "%s: the wire holds exactly the reference bytes (%d)" % (vm, expected), problem or "")


def received(result, index, case, tally):
    """The target after a run that receives: the model's WAV file, or as it
    was before the run; no temporary file beside it."""
    name = "%s: %s" % (case.vm, case.title())
    got = result.files.get(index)
    what = ("the file is the host's model of it, byte for byte (%d bytes)" % len(case.file) if case.code == 0 else
            "the target is as it was" + (" (%d bytes)" % len(case.file) if case.file is not None else ": none"))
    if case.file is None:
        problem = "a file of %d bytes" % len(got or b"")
    elif got is None:
        problem = "none written"
    else:
        at = next((i for i in range(min(len(got), len(case.file))) if got[i] != case.file[i]),
                  min(len(got), len(case.file)))
        problem = "%d bytes, first difference at offset %d" % (len(got), at)
    tally.check(got == case.file, "%s: %s" % (name, what), problem)
    tally.check(not result.left.get(index), "%s: no temporary file left" % name, str(result.left.get(index)))
    log = result.sampler.log
    print("      figure: %s: the host's sampler: %s%s" % (case.vm, " ".join(log[:6]), " ..." if len(log) > 6 else ""))


def backed_up(result, index, case, tally):
    """A backup run: its output, reasons and exit code as the host's model
    gives them, the folder holding exactly the files of the samples that came
    whole, each the model's byte for byte, and no temporary file; all waits
    its 3 s on the number past the last before it ends. A stop keeps the files
    already received: the wire and the output then hold those samples whole."""
    code, ms, stdout, stderr, _, _, _ = result.runs[index]
    name = "%s: %s" % (case.vm, case.title())
    got = result.folders.get(index, {})
    if case.kind == "backupstop":
        kept = sorted(got)
        tally.check(code == 130, "%s: exit code 130" % name, "got %d" % code)
        want = {f: case.files[f] for f in kept if f in case.files}
        tally.check(bool(kept) and got == want and len(kept) < len(case.files),
                    "%s: some of the samples kept, each the model's byte for byte" % name,
                    "kept %s of %s" % (kept, sorted(case.files)))
        numbers = [int(f[:3]) for f in kept]
        # The numbers the stop left unasked count as not received, beside the one it cut.
        asked = numbers_of(case.args[case.args.index("-g") + 1])
        summary = b"\nerror: interrupted\n\nreceived %d of %d samples into %s/: %s; not received: %s\n" % (
            len(kept), len(asked), case.args[0].encode(), numbers_text(numbers).encode(),
            numbers_text([n for n in asked if n not in numbers]).encode())
        tally.check(stdout.endswith(summary), "%s: the error, then the summary of what was kept" % name,
                    repr(stdout[-200:]))
        reason = (b"wavlift: interrupted by signal 2; the sampler was told to cancel, sample %d not written, "
                  b"the samples before it kept\n" % len(kept))
        tally.check(stderr == reason, "%s: the reason %r on stderr" % (name, reason), repr(stderr[:300]))
        prefix = b"".join(sampler.Sender(sampler.SenderScript(case.samples[n])).wire(n) for n in numbers)
        tally.check(result.wire.startswith(prefix), "%s: the wire holds the samples kept whole first" % name,
                    "%d bytes on the wire" % len(result.wire))
    else:
        tally.check(code == case.code, "%s: exit code %d" % (name, case.code), "got %d" % code)
        tally.check(stdout == case.stdout, "%s: console output (%d bytes)" % (name, len(case.stdout)),
                    text_problem(stdout, case.stdout))
        tally.check(stderr == case.stderr_line, "%s: stderr (%d lines)" % (name, case.stderr_line.count(b"\n")),
                    text_problem(stderr, case.stderr_line))
        problems = ["%s: %s" % (f, "missing" if f not in got else "%d bytes, not the model's %d" % (
            len(got[f] or b""), len(b))) for f, b in sorted(case.files.items()) if got.get(f) != b]
        problems += ["%s: not the model's" % f for f in sorted(set(got) - set(case.files))]
        tally.check(not problems, "%s: the folder holds %s, each the model's byte for byte" % (
            name, ", ".join(sorted(case.files)) or "nothing"), "; ".join(problems))
        if case.ends_at is not None and result.wire == case.stream:
            request = len(case.stream) - 10  # the last request, then our cancel
            waited = arrival(result, request + 6) - arrival(result, request + 5)
            tally.check(2.9 <= waited <= 4.0, "%s: all waits 3 s on sample %d, then ends" % (name, case.ends_at),
                        "%.2f s" % waited)
            print("      figure: %s: %.2f s from the request for sample %d to the cancel" % (
                case.vm, waited, case.ends_at))
    tally.check(not result.left.get(index), "%s: no temporary file left" % name, str(result.left.get(index)))
    print("      %s took %d ms in the VM" % (case.title(), ms))


def peer_received(case, probe, tally):
    """A send to the port only the sequencer has: one SysEx event per message
    of the reference, each its bytes; from one to the next at least the
    first's wire time (320 us a byte) and the pause after it."""
    name = "%s: %s" % (case.vm, case.title())
    events = []
    for line in probe.splitlines():
        match = re.fullmatch(r"at ([\d.]+) ms:((?: [0-9a-f]{2})+)", line)
        if match:
            events.append((float(match.group(1)) / 1000, bytes.fromhex(match.group(2))))
        elif not line.startswith("ready "):
            events.append((None, line.encode()))
    found = dumps(case.peer_stream)
    starts = [0] + [e for ends in found for e in ends][:-1] if found else []
    ends = [e for ends in found for e in ends] if found else []
    messages = [case.peer_stream[a:b] for a, b in zip(starts, ends)]
    tally.check([b for _, b in events] == messages,
                "%s: the port received the reference's %d messages, one SysEx event each, byte for byte" % (
                    name, len(messages)),
                "got %d events: %s" % (len(events), " | ".join(b[:8].hex(" ") for _, b in events[:6])))
    if [b for _, b in events] != messages:
        return
    problems, gaps = [], []
    pauses = []
    for ends_of_dump in found:
        pauses += [0.005] * (len(ends_of_dump) - 2) + [1.5, 0.5]
    for n, ((at, message), (next_at, _)) in enumerate(zip(events, events[1:])):
        least = len(message) * 0.00032 + pauses[n]
        gaps.append(next_at - at - least)
        if next_at - at < least:
            problems.append("message %d: %.2f ms to the next, at least %.2f ms due" % (
                n, (next_at - at) * 1000, least * 1000))
    tally.check(not problems, "%s: from each message to the next at least its wire time and the pause after it" % name,
                "; ".join(problems[:5]))
    print("      figure: %s: beyond wire time and pause: shortest %.2f ms, longest %.2f ms" % (
        case.vm, min(gaps) * 1000, max(gaps) * 1000))


def held_input(name, got, tally):
    """wavlift_listen on an input port that the init's sleep holds: exit code 1
    at once, and the reason names the holder."""
    code, ms, stdout, stderr, _, holder, _ = got
    tally.check(code == 1, "%s: exit code 1" % name, "got %d" % code)
    want = b"wavlift_listen: MIDI in port 0: %s\n" % (HELD_REASON % holder).encode()
    tally.check(stderr == want, "%s: the reason %r on stderr" % (name, want), repr(stderr[:300]))
    tally.check(stdout == b"", "%s: nothing on stdout" % name, repr(stdout[:300]))
    tally.check(ms < 1000, "%s: over at once" % name, "after %d ms" % ms)
    print("      %s took %d ms in the VM" % (name, ms))


def probe_report(text):
    """What wavlift_listen printed: the ports it listed, whether it listened,
    the bytes it read (and in how many reads), the handshakes, how long its
    last read waited for nothing, and its exit code."""
    report = {"ports": [], "listening": False, "bytes": bytearray(), "reads": 0, "handshakes": [],
              "waited": None, "deadline": None, "exit": None, "other": []}
    for line in text.splitlines():
        if line.startswith("in "):
            report["ports"].append(line)
        elif re.fullmatch(r"listening on 0 for (\d+) ms", line):
            report["listening"] = True
            report["deadline"] = int(line.split()[4])
        elif re.fullmatch(r"at [\d.]+ ms:( [0-9a-f]{2})+", line):
            report["bytes"] += bytes.fromhex(line.split(":", 1)[1])
            report["reads"] += 1
        elif line.startswith("handshake "):
            report["handshakes"].append(line[len("handshake "):])
        elif re.fullmatch(r"nothing: the read waited [\d.]+ ms", line):
            report["waited"] = float(line.split()[4])
        elif re.fullmatch(r"exit \d+", line):
            report["exit"] = int(line.split()[1])
        else:
            report["other"].append(line)
    return report


def listened(result, case, probe, tally):
    """The input side while wavlift sent and the host answered as the sampler."""
    name = "%s: %s" % (case.vm, case.title())
    report = probe_report(probe)
    tally.check(report["ports"] == [SERIAL_INPUT_LINE] and report["listening"],
                "%s: wavlift_listen lists %r and opens it" % (name, SERIAL_INPUT_LINE), probe[:300])
    sent = b"".join(piece for _, piece, _ in result.departures)
    got = bytes(report["bytes"])
    tally.check(got == sent, "%s: the input read exactly the %d bytes the host wrote, in order" % (name, len(sent)),
                "read %s; wrote %s" % (got.hex(" ")[:200], sent.hex(" ")[:200]))
    answers = [name for _, _, name in result.departures if name is not None]
    tally.check(report["handshakes"] == answers, "%s: the reader made up the %d handshakes the host sent" % (
        name, len(answers)), "made up %s; sent %s" % (report["handshakes"][:8], answers[:8]))
    # The host's sampler heard the real wire as it hears the reference stream.
    reference = sampler.Receiver(sampler.Script(case.sampler))
    reference.hear(case.stream)
    tally.check(result.sampler.log_lines() == reference.log_lines(),
                "%s: the sampler heard the wire as the reference (%d events)" % (name, len(reference.log_lines())),
                "heard %s; the reference gives %s" % (result.sampler.log_lines()[:12], reference.log_lines()[:12]))
    deadline, waited = report["deadline"], report["waited"]
    tally.check(waited is not None and deadline <= waited <= deadline + 500 and report["exit"] == 0,
                "%s: the last read, with nothing coming, ended at its deadline" % name,
                "waited %s ms of %s; exit %s; %s" % (waited, deadline, report["exit"], report["other"][:3]))
    print("      figure: %s: %d bytes in %d writes from the host, %d reads in the guest; the last read"
          " waited %s ms of %s" % (case.vm, len(sent), len(result.departures), report["reads"], waited, deadline))


# An answer that comes this long after its message finds wavlift reading:
# the kernel's drain of a driver that has no drain of its own, as
# snd-serial-u16550, sleeps 50 ms once the bytes have left, and the send
# returns only then.
LATE_ANSWER = 0.09
# From such an answer leaving the host to the next message's first byte
# arriving there: each within PROMPT_EACH, as a busy host lets a guest under
# TCG run, and over a run of at least PROMPT_RUN answers the median within
# PROMPT_MEDIAN, which a 5 ms pause after each answer would exceed.
PROMPT_EACH, PROMPT_MEDIAN, PROMPT_RUN = 0.02, 0.003, 10
# After a message left unanswered the next comes once the 2 s are over: the
# drain before the wait and the guest's write fit in this.
FALLBACK_SLACK = 0.25


def looped(result, case, base, tally):
    """A closed-loop run: the host's sampler logged what its script implies,
    and the wire's times in both directions show the sender waiting for each
    answer and going on at once when it comes, waiting 2 s for an answer that
    never comes and then keeping the open loop's pauses."""
    name = "%s: %s" % (case.vm, case.title())
    heard = result.sampler.log_lines()
    tally.check(heard == case.sampler_log, "%s: the sampler logged what its script implies (%d events)" % (
        name, len(case.sampler_log)), "logged %s; expected %s" % (heard[:16], case.sampler_log[:16]))
    if result.wire[base:base + len(case.stream)] != case.stream or heard != case.sampler_log:
        return  # the wire's check tells what differs
    answers = [at for at, _, handshake in result.departures if handshake is not None]
    first = lambda sent: arrival(result, base + sent.start)
    last = lambda sent: arrival(result, base + sent.end - 1)
    problems, prompt, early, fallback, paced, headers = [], [], [], [], [], []
    for m, n in zip(case.plan, case.plan[1:]):
        pause = first(n) - last(m)
        if m.awaited and m.kind:
            answered = answers[m.answer]
            gap = first(n) - answered
            if gap <= 0:
                problems.append("%s came %.1f ms before the %s to %s" % (n.name, -gap * 1000, m.kind, m.name))
            elif answered - last(m) >= LATE_ANSWER:
                prompt.append(gap)
                if m.name.endswith("the dump header"):
                    headers.append(gap)
                if gap > PROMPT_EACH:
                    problems.append("%s came %.1f ms after the %s to %s" % (n.name, gap * 1000, m.kind, m.name))
            else:
                early.append(pause)
        elif m.awaited:
            fallback.append(pause)
            if not ANSWER_WAIT <= pause <= ANSWER_WAIT + FALLBACK_SLACK:
                problems.append("%s came %.1f ms after %s, which had no answer" % (n.name, pause * 1000, m.name))
        elif m.role == "message":
            paced.append(pause)
            if pause < 0.005:
                problems.append("%s came %.1f ms after %s, open loop" % (n.name, pause * 1000, m.name))
        elif pause < {"end": 1.5, "sample header": 0.5}[m.role]:
            problems.append("%s came %.1f ms after %s" % (n.name, pause * 1000, m.name))
    median = lambda gaps: sorted(gaps)[len(gaps) // 2]
    if len(prompt) >= PROMPT_RUN and median(prompt) > PROMPT_MEDIAN:
        problems.append("the median from an answer after the drain to the next message is %.1f ms" % (
            median(prompt) * 1000))
    tally.check(not problems, "%s: on the wire each message after the answer to the one before, within"
                " %.0f ms of an answer that came after the drain (%s); 2 s after one unanswered, then 5 ms"
                " pauses; 1500 ms before the sample header" % (
                    name, PROMPT_EACH * 1000, "%.0f ms at the median" % (PROMPT_MEDIAN * 1000)
                    if len(prompt) >= PROMPT_RUN else "too few for a median"), "; ".join(problems[:6]))
    spread = lambda gaps: "%.1f / %.1f / %.1f ms" % (
        min(gaps) * 1000, median(gaps) * 1000, max(gaps) * 1000) if gaps else "none"
    print("      figure: %s: answer to next message on the wire (shortest / median / longest): %s over %d,"
          " of which the dump header's answer to packet 0: %s; message to message after an answer within"
          " the drain: %s over %d; after no answer: %s; open loop: %s" % (
              case.vm, spread(prompt), len(prompt), spread(headers), spread(early), len(early),
              spread(fallback), spread(paced)))


def restored(result, case, tally):
    """The backup sent back: the host's sampler took one dump per file, as
    samples 0, 1, 2, ..., each holding the words the model's sampler had sent
    for it (14-bit words on the wire, whose top bits are the 12-bit ones)."""
    name = "%s: %s" % (case.vm, case.title())
    taken = result.sampler.dumps
    problems = [] if len(taken) == len(make_waves.BACKUP) else ["%d dumps taken" % len(taken)]
    for n, (words, (header, data)) in enumerate(zip(make_waves.BACKUP, taken)):
        s = sampler.SenderScript(words)
        got = [(data[2 * i] << 7 | data[2 * i + 1]) >> (14 - s.bits) for i in range(s.words)]
        if header[3] != n:
            problems.append("dump %d: sample number %d" % (n, header[3]))
        if len(data) < 2 * s.words or got != s.data():
            problems.append("dump %d: %d data bytes, words %s" % (n, len(data), "differ" if got else "missing"))
    tally.check(not problems, "%s: the sampler took %d dumps as samples 0 to %d, each the words it had sent" % (
        name, len(make_waves.BACKUP), len(make_waves.BACKUP) - 1), "; ".join(problems))


def midway_output_problem(stdout, case):
    """A run ended midway prints the reference's report, some of its marks
    and then the error."""
    head = case.full_stdout.rstrip(b"|")
    marks = len(case.full_stdout) - len(head)
    tail = MIDWAY[case.kind][1]
    middle = stdout[len(head):len(stdout) - len(tail)]
    if not stdout.startswith(head) or not stdout.endswith(tail) or middle.strip(b"|") or len(middle) > marks:
        return "got ends %r; expected the report, up to %d marks, then %r" % (stdout[-80:], marks, tail)
    return None


def midway_wire_problem(wire, case):
    """A run the unbind ends leaves a prefix of the reference stream; one a
    signal ends, its first whole messages up to a packet and then the F7 that
    ends the dump."""
    full = case.full_stream
    ends = dumps(full)[0]
    if case.kind in SIGNALS:
        cuts = [e for e in ends[:-2] if wire == full[:e] + b"\xf7"]
        if not cuts:
            cut = max((e for e in ends[:-2] if full[:e] == wire[:e]), default=0)
            return "%d bytes: not the reference's first %d bytes and F7 at any message boundary; after %d" \
                   " bytes, wire %s, expected %s and F7" % (len(wire), cut, cut, wire[cut:cut + 8].hex(" "),
                                                          full[cut:cut + 8].hex(" "))
        return None
    if not full.startswith(wire):
        at = next(i for i in range(len(wire)) if i >= len(full) or wire[i] != full[i])
        return "not a prefix: first difference at offset %d (%s): wire %s, expected %s" % (
            at, message_at(full, at), wire[at:at + 8].hex(" "), full[at:at + 8].hex(" ") or "(end)")
    if not 0 < len(wire) < len(full):
        return "%d bytes of %d: the run did not end midway" % (len(wire), len(full))
    return None


def arrival(result, offset):
    """Host time at which the wire byte at offset had arrived."""
    for at, first, count in result.arrivals:
        if first <= offset < first + count:
            return at
    return None


def pacing(result, cases, tally):
    """The pauses on the wire, as the host saw the bytes arrive.

    A pause is measured from the arrival of a message's last byte to that of
    the next message's first byte. The serial line has no wire speed, so the
    figures are those of the guest's writes.
    """
    if result.wire != b"".join(c.stream for c in cases):
        return
    base = 0
    for case in cases:
        stream, base = case.stream, base + len(case.stream)
        if not stream or case.kind == "loop":  # looped() times these
            continue
        start = base - len(stream)
        if case.kind in ("get",) + BACKUP:
            continue  # handshakes, paced by the sampler
        found = dumps(stream)
        if not found:
            tally.check(False, "%s: %s: pacing" % (case.vm, case.title()),
                        "the reference is not dump headers, packets and sample headers")
            continue
        at = lambda offset: arrival(result, start + offset)
        problems, between, before_header, after_header = [], [], [], []
        for number, ends in enumerate(found):
            gaps = [at(e) - at(e - 1) for e in ends[:-1]]
            short = [(n, g) for n, g in enumerate(gaps[:-1]) if g < 0.005]
            prefix = "sample %d: " % (number + 1) if len(found) > 1 else ""
            problems += [prefix + "%.1f ms after message %d" % (g * 1000, n) for n, g in short[:5]]
            if gaps[-1] < 1.5:
                problems.append(prefix + "%.1f ms before the sample header" % (gaps[-1] * 1000))
            between += gaps[:-1]
            before_header.append(gaps[-1])
            if number + 1 < len(found):
                after_header.append(at(ends[-1]) - at(ends[-1] - 1))
                if after_header[-1] < 0.5:
                    problems.append(prefix + "%.1f ms before the next dump header" % (after_header[-1] * 1000))
        tally.check(not problems,
                    "%s: %s: on the wire at least 5 ms after the dump header and after every"
                    " packet, 1500 ms before the sample header%s" % (
                        case.vm, case.title(), ", 500 ms before the next sample" if len(found) > 1 else ""),
                    "; ".join(problems))
        print("      figure: %s: pauses on the wire: shortest %.1f ms, longest %.1f ms between"
              " packets; %.1f ms before the sample header%s" % (
                  case.vm, min(between) * 1000, max(between) * 1000, min(before_header) * 1000,
                  "; %.1f ms before the next sample" % (min(after_header) * 1000) if after_header else ""))


def figures(result, cases):
    """Drain time per message, from the runs that sent something."""
    for index, case in enumerate(cases):
        if index not in result.runs or case.kind == "loop" or not dumps(case.stream):
            continue
        found = dumps(case.stream)
        messages = sum(len(ends) for ends in found)
        ms = result.runs[index][1]
        # Per sample: 5 ms after the dump header and each packet, then 1500 + 500 ms of pauses.
        busy = ms - sum(5 * (len(ends) - 2) + 2000 for ends in found)
        print("      figure: %s: %d messages, %d bytes, %d ms in the VM, %.0f ms per message"
              " beyond the pauses" % (case.vm, messages, len(case.stream), ms, busy / messages))


def in_parallel(work, items, workers):
    """Runs work on every item; on an interrupt, kills what runs and waits."""
    pool = ThreadPoolExecutor(max_workers=max(1, workers))
    try:
        return [f.result() for f in [pool.submit(work, item) for item in items]]
    finally:
        with running_lock:
            for proc in running:
                os.killpg(proc.pid, signal.SIGKILL)
        pool.shutdown(wait=True)


def main():
    parser = argparse.ArgumentParser()
    for option in ("build", "work", "kernel", "initrd", "cases", "waves"):
        parser.add_argument("--" + option, type=Path, required=True)
    args = parser.parse_args()
    # A CI time limit ends the run through the clean-up above.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    tally = Tally()
    try:
        cases = read_cases(args.cases)
        # The guest's shell expands a pattern; the reference and the model get the same files.
        for c in cases:
            c.args = [x for a in c.args for x in (
                sorted(str(p.relative_to(args.waves)) for p in args.waves.glob(a)) if "*" in a else [a])]
        vms = list(dict.fromkeys(c.vm for c in cases))
        cpus = os.cpu_count() or 1
        in_parallel(lambda n: capture(cases[n], args.build, args.waves, args.work, n),
                    range(len(cases)), cpus)
        expect(cases, args.waves)
        accel = pick_accel(args.kernel, args.initrd, args.work)
        print("vm test: %d VMs under %s, kernel %s" % (len(vms), accel.upper(), args.kernel))
        boots = in_parallel(lambda vm: boot(accel, args.kernel, args.initrd, vm, args.work,
                                            [c for c in cases if c.vm == vm]),
                            vms, min(len(vms), cpus))
        for vm, result in zip(vms, boots):
            mine = [c for c in cases if c.vm == vm]
            print("%s: booted, ran and powered off in %.1f s" % (vm, result.seconds))
            judge(result, mine, tally)
            pacing(result, mine, tally)
            figures(result, mine)
    except Exception as error:  # the result line must come all the same
        tally.check(False, "vm test", "%s: %s" % (type(error).__name__, error))
    print("%d passed, %d failed" % (tally.passed, tally.failed))
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
