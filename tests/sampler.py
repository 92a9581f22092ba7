#!/usr/bin/env python3
"""Samplers of our own for the other end of a MIDI cable, one class per role.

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
