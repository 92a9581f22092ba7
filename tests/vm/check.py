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
reference stream. A port held by another process fails at once, naming the
holder.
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

# The fake offers one device, "Capture"; inside the VM the one device is the
# driver's output substream "Serial MIDI 1", to which the backend adds its
# ALSA address.
CAPTURE_PORT_LINE = b"                     (0) Capture\n"
SERIAL_PORT_LINE = b"                     (0) Serial MIDI 1 hw:0,0,0\n"
# The same device's input, as wavlift_listen lists it.
SERIAL_INPUT_LINE = "in 0: Serial MIDI 1 hw:0,0,0"
# A port that the init's sleep holds, as the reason names it.
HELD_REASON = "port busy: process %d (sleep) holds it; quit that program or close the port in it"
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
KINDS = ("run", "help", "held", "closed", "listen", "heldin") + tuple(MIDWAY)
PROBE_SECONDS = 30

running = set()
running_lock = threading.Lock()


class Case:
    def __init__(self, vm, kind, args):
        self.vm, self.kind = vm, kind
        # sampler:WORD arguments are the host's sampler's script.
        self.sampler = [a[len("sampler:"):] for a in args if a.startswith("sampler:")]
        self.args = [a for a in args if not a.startswith("sampler:")]
        self.code = None
        self.stdout = b""
        self.stderr = b""
        self.stream = b""
        self.full_stdout = b""  # midway runs: the reference's, of the whole run
        self.full_stream = b""
        self.stderr_line = None  # the exact reason expected, when known

    def title(self):
        if self.kind == "heldin":
            return "wavlift_listen 0 100, input port held by another process"
        line = " ".join(["wavlift"] + [shlex.quote(a) for a in self.args])
        return line + {"held": ", port held by another process", "closed": " >&-",
                       "unplug": ", driver unbound midway", "interrupt": ", SIGINT midway",
                       "terminate": ", SIGTERM midway",
                       "listen": ", the host as the sampler (%s)" % (" ".join(self.sampler) or "ACK")
                       }.get(self.kind, "")


def read_cases(path):
    cases = []
    for line in Path(path).read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split(None, 2)
        if len(words) < 2 or words[1] not in KINDS:
            raise ValueError("%s: no such case: %s" % (path, line))
        cases.append(Case(words[0], words[1], shlex.split(words[2]) if len(words) > 2 else []))
    for case in cases:
        if case.kind in MIDWAY and [c.vm for c in cases].count(case.vm) != 1:
            raise ValueError("%s: a %s run needs a VM of its own" % (path, case.kind))
        if case.kind == "listen" and [(c.vm, c.kind) for c in cases].count((case.vm, "listen")) != 1:
            raise ValueError("%s: a VM has one sampler, so one listen run" % path)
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
    if case.kind == "heldin":
        return  # wavlift does not run
    stream_file = work / ("reference-%s-%d.bin" % (case.vm, index))
    env = dict(os.environ, WAVLIFT_CAPTURE=str(stream_file))
    code, out, err = run_group([str(build / "tests" / "wavlift_capture")] + case.args, 60,
                               cwd=waves, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    case.code, case.stdout, case.stderr = code, out, err
    case.stream = stream_file.read_bytes() if stream_file.exists() else b""


def expect(cases):
    """Turns the capture results into what the VM must show."""
    for case in cases:
        if case.kind == "heldin":
            case.code = 1
            continue
        if case.code not in (0, 1, 2, 3):
            raise ValueError("the reference %s ended with %s: %r" % (
                case.title().replace("wavlift", "wavlift_capture", 1), case.code, case.stderr[:300]))
        if case.kind in MIDWAY and case.code != 0:
            raise ValueError("the reference %s did not send the whole wave" % case.title())
    help_case = next(c for c in cases if c.kind == "help")
    banner = b"\n".join(help_case.stdout.split(b"\n")[:2]) + b"\n"
    for case in cases:
        if case.kind == "help":
            if case.stdout.count(CAPTURE_PORT_LINE) != 1:
                raise ValueError("the capture help screen has no port line %r" % CAPTURE_PORT_LINE)
            case.stdout = case.stdout.replace(CAPTURE_PORT_LINE, SERIAL_PORT_LINE)
        elif case.kind == "held":
            case.code = 1
            case.stdout = banner + b"\nerror: could not open MIDI out port 0\n"
            case.stderr_line = b""  # it names the holder: judge() knows its pid
        elif case.kind == "closed":
            case.stdout = b""
        elif case.kind in MIDWAY:
            case.full_stdout, case.full_stream = case.stdout, case.stream
            case.code = MIDWAY[case.kind][0]
            case.stream = b""
        # The fake's reasons are its own; the system's stand in the VM.
        if case.stderr_line is None and b"fake error" not in case.stderr:
            case.stderr_line = case.stderr
        # The help screen and the failed runs send nothing, whatever the
        # capture says.
        if case.kind not in ("run", "closed", "listen") or case.code != 0:
            case.stream = b""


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
            try:
                connection.sendall(piece)
            except OSError:
                return
            result.departures.append((time.monotonic(), piece, name))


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
    listening = [c for c in cases if c.kind == "listen"]
    if listening:
        result.sampler = sampler.Receiver(sampler.Script(listening[0].sampler))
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
        if current is not None and line in ("@@ stderr %d" % current[0], "@@ probe %d" % current[0]):
            current[5].append(None)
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
            result.runs[index] = (code, ms, stdout, stderr, event, holder, probe.decode(errors="replace"))
            current = None
            continue
        if current is not None:
            current[5].append(line.strip())
        elif line == "@@ done %s" % result.vm:
            result.done = True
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
    its messages end (dump header, packets, sample header); None when the
    stream is not dumps one after the other. A packet starts with its number,
    0 to 127, so the F0 after the packets opens the sample header."""
    found, at = [], 0
    while at < len(stream):
        if stream[at:at + 3] != b"\xf0\x7e\x01" or at + 19 > len(stream):
            return None
        ends = [at + 19]
        while ends[-1] < len(stream) and stream[ends[-1]] != 0xF0:
            ends.append(ends[-1] + 122)
        if ends[-1] + 129 > len(stream) or stream[ends[-1]:ends[-1] + 2] != b"\xf0\x47":
            return None
        ends.append(ends[-1] + 129)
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
            if offset < ends[-2]:
                return name + "packet %d byte %d" % ((offset - ends[0]) // 122, (offset - ends[0]) % 122)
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
        if case.kind == "heldin":
            held_input(name, got, tally)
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
        print("      %s took %d ms in the VM" % (case.title(), ms))
    midway = [c for c in cases if c.kind in MIDWAY]
    if midway:
        problem = midway_wire_problem(result.wire, midway[0]) if booted else "the VM did not finish its run"
        tally.check(problem is None, "%s: the wire holds %s of the reference bytes (%d of %d)" % (
            vm, "the first whole messages" if midway[0].kind in SIGNALS else "a prefix",
            len(result.wire), len(midway[0].full_stream)), problem or "")
        return
    # An empty wire proves nothing when the runs did not all happen.
    problem = wire_problem(result.wire, cases) if booted else "the VM did not finish its runs"
    expected = sum(len(c.stream) for c in cases)
    tally.check(problem is None, "%s: nothing reached the wire" % vm if expected == 0 else
                "%s: the wire holds exactly the reference bytes (%d)" % (vm, expected), problem or "")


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
    full = case.full_stream
    if not full.startswith(wire):
        at = next(i for i in range(len(wire)) if i >= len(full) or wire[i] != full[i])
        return "not a prefix: first difference at offset %d (%s): wire %s, expected %s" % (
            at, message_at(full, at), wire[at:at + 8].hex(" "), full[at:at + 8].hex(" ") or "(end)")
    if not 0 < len(wire) < len(full):
        return "%d bytes of %d: the run did not end midway" % (len(wire), len(full))
    packets = (len(full) - 19 - 129) // 122
    boundaries = [19 + 122 * k for k in range(packets + 1)] + [len(full)]
    if case.kind in SIGNALS and len(wire) not in boundaries:
        return "the wire ends inside %s" % message_at(full, len(wire))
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
        if not stream:
            continue
        start = base - len(stream)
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
        if index not in result.runs or not case.stream or not dumps(case.stream):
            continue
        found = dumps(case.stream)
        messages = sum(len(ends) for ends in found)
        ms = result.runs[index][1]
        # Per sample: 5 ms after each message but the last, then 1500 + 500 ms of pauses.
        busy = ms - sum(5 * (len(ends) - 1) + 2000 for ends in found)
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
        vms = list(dict.fromkeys(c.vm for c in cases))
        cpus = os.cpu_count() or 1
        in_parallel(lambda n: capture(cases[n], args.build, args.waves, args.work, n),
                    range(len(cases)), cpus)
        expect(cases)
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
