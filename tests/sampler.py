#!/usr/bin/env python3
"""Samplers of our own for the other end of a MIDI cable, one class per role.

Sender is one asked for a sample, the same model as the unit tests'
SendingSampler (tests/sampler_model.cpp): on the request it sends its dump a
unit at a time (header, blocks, F7), each on our answer to the one before,
and gives the WAV file that receiving it makes (wave()) and the bytes that
our side puts on the wire for it (wire()). Its script (sender:WORD in the VM
test's cases):
  bits=B            bits a word, 8 to 14 (default 12, as the sampler sends)
  period=NS         sample period (default 45351: 22050 Hz)
  words=N           length (default 1000)
  loop=S,E,T        loop start, end point (one past its last word), type
  number=N          the header's sample number (default: the one asked for)
  corrupt=AT        block AT goes with a wrong checksum once
  silent=AT         nothing from AT on (header, a block, or the block count: the F7)
  cancel=AT         cancel instead of block AT
  noise             clock and active sensing inside each unit

Receiver is an S900 taking a sample dump, the same model as the unit tests'
ReceivingSampler (tests/sampler_model.cpp): it follows the stream (dump
header, blocks, F7, sample header) and answers as its script says, with the
handshake of the procedure. hear() takes the bytes of the wire in pieces of
any size and gives the answers to what they completed, in pieces, each as
(seconds after the byte that completed the message, bytes, the handshake's
name on its last piece, else None); each piece is meant for one write. Bytes outside any message count as one stray run up to the next status
byte; log() includes a run still open.

A script is a list of words (the VM test's cases give them as sampler:WORD):
  delay=MS           from the end of a message to its answer (default 1)
  nak=AT,N           the message at AT is answered NAK N times, then as usual
  cancel=AT          the message at AT is answered with cancel
  silent=AT          no answer from AT on
  wait=AT,N,GAP_MS   AT is answered WAIT N times GAP_MS apart, then ACK after another gap
  pieces=N           each answer split into N pieces
  noise              real-time bytes inside each answer, a note before and after it
  numbered=CH        the later form of the handshake: channel CH and the block number
AT is "header" or a block, counted from 0 within a dump, resends not counted.
"""
import struct

HEADER = -1
NEVER = -2
SYSEX, END = 0xF0, 0xF7
DUMP_HEADER_BYTES = 19
BLOCK_BYTES = 122  # number, 120 data bytes, checksum
ACK, NAK, CANCEL, WAIT = 0x7F, 0x7E, 0x7D, 0x7C
NAMES = {ACK: "ACK", NAK: "NAK", CANCEL: "cancel", WAIT: "WAIT"}


class Script:
    def __init__(self, words=()):
        self.delay = 0.001
        self.nak_at, self.naks = NEVER, 1
        self.cancel_at = NEVER
        self.silent_from = NEVER
        self.wait_at, self.waits, self.wait_gap = NEVER, 1, 0.1
        self.pieces = 1
        self.noise = False
        self.numbered, self.channel = False, 0
        at = lambda text: HEADER if text == "header" else int(text)
        for word in words:
            name, _, value = word.partition("=")
            values = value.split(",")
            if name == "delay":
                self.delay = float(value) / 1000
            elif name == "nak":
                self.nak_at, self.naks = at(values[0]), int(values[1])
            elif name == "cancel":
                self.cancel_at = at(value)
            elif name == "silent":
                self.silent_from = at(value)
            elif name == "wait":
                self.wait_at, self.waits, self.wait_gap = at(values[0]), int(values[1]), float(values[2]) / 1000
            elif name == "pieces":
                self.pieces = int(value)
            elif name == "noise":
                self.noise = True
            elif name == "numbered":
                self.numbered, self.channel = True, int(value)
            else:
                raise ValueError("no such sampler word: %s" % word)


class Receiver:
    def __init__(self, script=None):
        self.script = script or Script()
        self.state = "idle"  # idle, sysex, header, blocks, over
        self.unit = bytearray()
        self.header = b""
        self.data = bytearray()
        self.dumps = []  # [header, data of the blocks kept] of every dump taken, in order
        self.block = 0
        self.last_number = -1
        self.last_kept = True
        self.naked = 0
        self.silent = False
        self.stray = 0
        self.log = []  # what log_lines() gives, but a stray run still open

    def hear(self, piece):
        answer = []
        for byte in piece:
            self._take(byte, answer)
        return answer

    def log_lines(self):
        return self.log + (["stray %d" % self.stray] if self.stray else [])

    def _flush_stray(self):
        if self.stray:
            self.log.append("stray %d" % self.stray)
        self.stray = 0

    def _status(self, byte):
        self._flush_stray()
        self.unit = bytearray()
        self.state = "idle"
        if byte == SYSEX:
            self.unit.append(byte)
            self.state = "sysex"

    def _cut_off(self, byte, answer):
        self.log.append("dump cut off")
        self.naked = 0
        self.state = "idle"
        self._take(byte, answer)

    def _take(self, byte, answer):
        if byte >= 0xF8:  # real-time bytes may come anywhere
            return
        status = byte >= 0x80
        if self.state in ("idle", "over"):
            if byte == SYSEX:
                self._status(byte)
            elif byte == END and self.state == "over":
                self._flush_stray()
                self.log.append("end")
                self.state = "idle"
            else:
                self.stray += 1
        elif self.state == "sysex":
            if status and byte != END:
                self._status(byte)
                return
            self.unit.append(byte)
            if byte == END:
                akai = len(self.unit) > 1 and self.unit[1] == 0x47
                self.log.append("sample header" if akai else "sysex")
                if akai:
                    self.naked = 0
                self.state = "idle"
            elif len(self.unit) == 3 and self.unit[1] == 0x7E and self.unit[2] == 0x01:
                self.state = "header"
        elif self.state == "header":
            if status:
                self._cut_off(byte, answer)
                return
            self.unit.append(byte)
            if len(self.unit) == DUMP_HEADER_BYTES:
                self._header_done(answer)
        elif self.state == "blocks":
            if byte == END:
                self.log.append("end inside a block" if self.unit else "end")
                self.naked = 0
                self.state = "idle"
            elif status:
                self._cut_off(byte, answer)
            else:
                self.unit.append(byte)
                if len(self.unit) == BLOCK_BYTES:
                    self._block_done(answer)

    def _header_done(self, answer):
        self.header = bytes(self.unit)
        self.dumps.append([self.header, bytearray()])
        self.unit = bytearray()
        self.log.append("header")
        self.block, self.last_number, self.last_kept = 0, -1, True
        self.state = "blocks"
        self._answer(HEADER, 0, False, answer)

    def _block_done(self, answer):
        number = self.unit[0]
        checksum = 0
        for b in self.unit[1:-1]:
            checksum ^= b
        bad = checksum != self.unit[-1]
        # A block refused and not sent again: the sender went on without it.
        if not self.last_kept and number != self.last_number:
            self.block += 1
        self.log.append("block %d%s" % (number, " bad checksum" if bad else ""))
        self.last_number = number
        self._answer(self.block, number, bad, answer)
        self.unit = bytearray()

    def _answer(self, at, number, bad, answer):
        s = self.script
        if s.silent_from != NEVER and at >= s.silent_from:
            self.silent = True
        kept = not bad
        if self.silent:
            pass  # nothing to ask again with: a damaged block stays damaged
        elif at == s.cancel_at:
            self._send(CANCEL, number, s.delay, answer)
            self.naked = 0
            self.state = "over"
            return
        elif bad or (at == s.nak_at and self.naked < s.naks):
            if not bad:
                self.naked += 1
            self._send(NAK, number, s.delay, answer)
            kept = False
        else:
            after = s.delay
            if at == s.wait_at:
                for _ in range(s.waits):
                    self._send(WAIT, number, after, answer)
                    after += s.wait_gap
            self._send(ACK, number, after, answer)
        if at == HEADER:
            if not kept:  # a refused header is sent again, as a header
                self.state = "idle"
            return
        self.last_kept = kept
        if kept:
            self.data += self.unit[1:-1]
            self.dumps[-1][1] += self.unit[1:-1]
            self.block += 1

    def _send(self, code, number, after, answer):
        s = self.script
        self.log.append(NAMES[code])
        name = NAMES[code] + (" channel %d block %d" % (s.channel, number) if s.numbered else "")
        message = bytes([SYSEX, 0x7E] + ([s.channel] if s.numbered else []) + [code] +
                        ([number] if s.numbered else []) + [END])
        if s.noise:
            # Clock and active sensing inside, a note on before and its note off after.
            message = bytes([0x90, 0x3C, 0x40, SYSEX, 0xF8]) + message[1:-1] + bytes([0xFE, END, 0x80, 0x3C, 0x00])
        pieces = max(s.pieces, 1)
        cuts = [len(message) * i // pieces for i in range(pieces + 1)]
        answer += [(after, message[cuts[i]:cuts[i + 1]], name if i == pieces - 1 else None)
                   for i in range(pieces)]


class SenderScript:
    def __init__(self, words=()):
        self.bits, self.period, self.words = 12, 45351, 1000
        self.loop = (0, 0, 0)
        self.number = None
        self.corrupt_at = self.silent_from = self.cancel_at = NEVER
        self.noise = False
        at = lambda text: HEADER if text == "header" else int(text)
        for word in words:
            name, _, value = word.partition("=")
            if name in ("bits", "period", "words", "number"):
                setattr(self, name, int(value))
            elif name == "loop":
                self.loop = tuple(int(v) for v in value.split(","))
            elif name == "corrupt":
                self.corrupt_at = at(value)
            elif name == "silent":
                self.silent_from = at(value)
            elif name == "cancel":
                self.cancel_at = at(value)
            elif name == "noise":
                self.noise = True
            else:
                raise ValueError("no such sender word: %s" % word)

    def blocks(self):
        return (self.words + 59) // 60

    def data(self):
        """Its words: a sweep through the whole range, both ends included."""
        top = (1 << self.bits) - 1
        return [0, top] + [i * 2654435761 % (top + 1) for i in range(2, self.words)]


def field21(value):
    return bytes([value & 0x7F, value >> 7 & 0x7F, value >> 14 & 0x7F])


class WholeMessages:
    """Takes our messages whole, from F0 to F7, real-time bytes skipped; each
    goes to _take, whose answer hear gives."""

    message = None  # the message of ours being taken, from its F0

    def hear(self, piece):
        answer = []
        for byte in piece:
            if byte >= 0xF8:
                continue
            if byte == SYSEX:
                self.message = bytearray([byte])
            elif self.message is not None:
                self.message.append(byte)
                if byte == END:
                    answer += self._take(bytes(self.message))
                    self.message = None
        return answer


class Sender(WholeMessages):
    def __init__(self, script=None):
        self.script = script or SenderScript()
        self.units = []
        self.at = NEVER  # the unit last sent; NEVER: no dump under way
        self.corrupted = False
        self.log = []

    def units_for(self, number):
        s = self.script
        lstart, lend, ltype = s.loop
        header = (bytes([SYSEX, 0x7E, 0x01, number, 0x00, s.bits]) + field21(s.period) + field21(s.words) +
                  field21(lstart) + field21(lend) + bytes([ltype]))
        units, data = [header], s.data()
        for k in range(s.blocks()):
            block = bytearray(BLOCK_BYTES)
            block[0] = k & 0x7F
            for i, w in enumerate(data[60 * k:60 * k + 60]):
                v = w << (14 - s.bits)
                block[1 + 2 * i], block[2 + 2 * i] = v >> 7, v & 0x7F
            for b in block[1:-1]:
                block[-1] ^= b
            units.append(bytes(block))
        return units + [bytes([END])]

    def _take(self, m):
        if len(m) == 6 and m[2] == 0x03:
            self.log.append("request %d" % m[3])
            number = self.script.number if self.script.number is not None else m[3]
            self.units, self.at, self.corrupted = self.units_for(number), HEADER, False
            return self._unit()
        code = m[2] if len(m) == 4 else None
        self.log.append(NAMES.get(code, "other"))
        if code == CANCEL or code not in (ACK, NAK) or self.at == NEVER:
            self.at = NEVER
            return []
        if code == ACK:
            self.at += 1
        return self._unit()

    def _unit(self):
        s, at = self.script, self.at
        if at + 1 >= len(self.units) or (s.silent_from != NEVER and at >= s.silent_from):
            return []
        unit = self.units[at + 1]
        name = "header" if at == HEADER else "end" if len(unit) == 1 else "block %d" % at
        if at == s.cancel_at:
            unit, name, self.at = bytes([SYSEX, 0x7E, CANCEL, END]), "cancel", NEVER
        elif at == s.corrupt_at and not self.corrupted:
            self.corrupted = True
            unit = unit[:5] + bytes([unit[5] ^ 1]) + unit[6:]
            name += " bad"
        if s.noise:
            unit = bytes([0xFE]) + unit[:len(unit) // 2] + bytes([0xF8]) + unit[len(unit) // 2:]
        self.log.append(name)
        return [(0.001, unit, name)]

    def wire(self, number):
        """What our side sends for the dump: the request, an answer to the
        header and to each block, and cancel on every end but a whole dump
        or the sampler's own cancel."""
        s = self.script
        request = bytes([SYSEX, 0x7E, 0x03, number, 0x00, END])
        ack, nak, cancel = (bytes([SYSEX, 0x7E, c, END]) for c in (ACK, NAK, CANCEL))
        if s.silent_from == HEADER or s.cancel_at == HEADER:
            return request + (cancel if s.silent_from == HEADER else b"")
        if not 8 <= s.bits <= 14:
            return request + cancel
        wire = request + ack
        for k in range(s.blocks()):
            if s.silent_from != NEVER and k >= s.silent_from:
                return wire + cancel
            if k == s.cancel_at:
                return wire
            wire += (nak if k == s.corrupt_at else b"") + ack
        return wire + (cancel if s.silent_from == s.blocks() else b"")

    def wave(self):
        """The WAV file of the dump received whole: a word w of b bits is the
        sample ceil(w * 65535 / (2^b - 1)) - 32768, at the rate of the period,
        with a smpl loop when it is 5 words or more."""
        s = self.script
        top = (1 << s.bits) - 1
        data = b"".join(struct.pack("<h", -(-w * 65535 // top) - 32768) for w in s.data())
        rate = rate_of_period(s.period)
        body = (b"WAVE" + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) +
                b"data" + struct.pack("<I", len(data)) + data)
        lstart, lend, ltype = s.loop
        if ltype <= 1 and lstart + 5 <= lend <= s.words:
            body += b"smpl" + struct.pack("<16I", 60, 0, 0, s.period, 60, 0, 0, 0, 1, 0, 0, ltype, lstart,
                                          lend - 1, 0, 0)
        return b"RIFF" + struct.pack("<I", len(body)) + body


class Memory(WholeMessages):
    """A sampler holding several samples, numbered from 0: a request for one
    it holds is answered as that sample's Sender answers; one past them gets
    silence. Its samples are given in the VM test's cases as
    sample:WORD+WORD..., the words of a SenderScript."""

    def __init__(self, scripts):
        self.senders = [Sender(s) for s in scripts]
        self.current = None
        self.log = []

    def _take(self, m):
        if len(m) == 6 and m[2] == 0x03:
            self.current = self.senders[m[3]] if m[3] < len(self.senders) else None
            if self.current is None:
                self.log.append("request %d" % m[3])
        if self.current is None:
            if len(m) != 6:
                self.log.append(NAMES.get(m[2] if len(m) == 4 else None, "other"))
            return []
        before = len(self.current.log)
        answer = self.current._take(m)
        self.log += self.current.log[before:]
        return answer


def rate_of_period(period):
    """Of the rates r with 10^9 // r == period, the one with the most trailing
    zeros, then the one nearest 10^9 / (period + 0.5); none: 10^9 / period
    rounded."""
    rates = range(10 ** 9 // (period + 1) + 1, 10 ** 9 // period + 1)
    if not rates:
        return (2 * 10 ** 9 + period) // (2 * period)

    def zeros(r):
        n = 0
        while r % 10 == 0:
            r, n = r // 10, n + 1
        return n
    return min(rates, key=lambda r: (-zeros(r), abs(r * (2 * period + 1) - 2 * 10 ** 9)))
