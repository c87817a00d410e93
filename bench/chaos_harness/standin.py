#!/usr/bin/env python3
"""A stand-in bridge for the harness's self-test: the program's job (a serial device in a prefix,
one companion on a TCP port, frames one way and packets the other, status lines on standard error)
in a few hundred lines, with one fault planted on request. The harness must pass it sound and
flag each fault.

    standin.py [--fault NAME] [--waiting-rests BYTES]
"""

import argparse
import os
import select
import signal
import socket
import sys
import time
import tty
import termios

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from chaos_harness import devices, program_constants, protocol  # noqa: E402
from chaos_harness.program import die_with_parent  # noqa: E402

FAULTS = {
    "drop": "leaves out the fourth payload",
    "stray": "writes carried stray text to the line in front of the packet that follows it, "
             "where the two are no sound packet together",
    "own first": "lets an arrival's own sound first packet win over the sound packet it makes "
                 "with the text carried in front of it",
    "complete on close": "takes a packet whose marker a close cut off as if it had come whole",
    "cut marker": "drops the text carried in front of an arrival that completes a marker begun "
                  "in it",
    "reorder": "writes the fourth payload after the fifth",
    "stall": "stops taking packets from the companion after the sixth payload",
    "dead link": "keeps showing CONNECT after the companion has gone",
    "lose on close": "drops what it has received but not written when a companion goes",
    "serial gap": "leaves a byte out of the second burst longer than one byte",
    "old takeover": "lets a newer connection take the link at once, even silent, while a "
                    "companion is connected",
    "waits on": "leaves a silent newer connection waiting after the companion it waited behind "
                "has gone",
    "never takes": "never lets a newer connection take the link from a connected companion, "
                   "even once it has sent packets",
    "after bad": "judges the first packet of the arrival after one a bad packet ended bad too, "
                 "though the arrival begins with it whole",
    "keeps rests": "keeps every rest of an ended connection for the line, without bound",
    "drops rests untold": "drops what of an ended connection's rest is beyond what may wait for "
                          "the line without telling",
}
FRAME_BACKLOG = 1 << 20  # frames waiting for the companion before the line is left unread


def say(line):
    sys.stderr.write(f"quillmere: {line}\n")
    sys.stderr.flush()


class Decoder(protocol.StreamDecoder):
    """The packets of one connection, with the planted fault if it is one of the decoder's."""

    def __init__(self, limit, fault):
        super().__init__(limit)
        self.fault = fault
        self.after_bad = False

    def feed(self, arrival):
        if self.fault == "after bad":
            if self.after_bad:
                self.after_bad = False
                self.carried = b""
                return [], True
            payloads, self.after_bad = self.feed_sound(arrival)
            return payloads, self.after_bad
        return self.feed_sound(arrival)

    def feed_sound(self, arrival):
        if self.fault == "cut marker" and self.carried:
            text, where = protocol.delete_headers_mapped(self.carried + arrival)
            marker = text.find(protocol.PACKET_MARKER)
            if marker >= 0 and where[marker] < len(self.carried):
                self.carried = b""
        return super().feed(arrival)

    def judge_first(self, piece, own):
        if self.fault == "own first" and protocol.is_sound(own):
            return own[:-protocol.CHECKSUM_LENGTH], False
        if self.fault == "stray" and not protocol.is_sound(piece) and protocol.is_sound(own):
            return piece[:-protocol.CHECKSUM_LENGTH], False
        return super().judge_first(piece, own)


class Link:
    """The one connection, and what it received and has not written yet."""

    def __init__(self, sock, decoder):
        self.sock = sock
        self.sock.setblocking(False)
        host, port = sock.getpeername()
        self.peer = f"{host}:{port}"
        self.decoder = decoder
        self.gone = False         # the companion closed or reset it
        self.ending = False       # what is read now is the rest of the ended connection
        self.dropped = 0          # bytes of payloads of that rest dropped
        self.last_sent = time.monotonic()


class Standin:
    def __init__(self, fault, constants):
        self.fault = fault
        self.constants = constants
        # What may wait for the line: the backlog and the rests of ended connections.
        self.line_bound = constants["serial_backlog"] + constants["waiting_rests"]
        self.prefix = os.environ["QUILLMERE_PREFIX"]
        with open(os.path.join(self.prefix, "drive_c", "Quendrel.CFG", "Quillmere.cfg"),
                  "rb") as f:
            lines = f.read().split(b"\r\n")
        self.port, self.com, self.settings = int(lines[0]), int(lines[1]), lines[2].decode()
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", self.port))
        self.server.listen(8)
        self.link = None
        self.waiting = []         # (socket, when it connected): newer connections not taken yet
        self.link_ended = 0.0     # when the last companion's connection ended
        self.link_word = None
        self.serial = None        # the device's descriptor
        self.serial_word = None
        self.retry_at = None
        self.recovered_at = None  # when a reopen after a failure succeeded
        self.to_line = bytearray()
        self.to_companion = bytearray()
        self.settle_until = None
        self.payloads = 0
        self.bursts = 0
        self.held = None          # a payload held back (reorder)

    # ---- status ----

    def set_link(self, word, reason):
        if self.fault == "dead link" and self.link_word == "CONNECT" and word != "CONNECT":
            return
        text = f"{word}: {reason}"
        if text != self.link_word:
            self.link_word = word
            say(f"link {text}")

    def set_serial(self, word, reason):
        text = f"{word}: {reason}"
        if text != self.serial_word:
            self.serial_word = text
            say(f"serial {text}")

    # ---- the serial side ----

    def device_path(self):
        return os.path.realpath(os.path.join(self.prefix, "dosdevices", f"com{self.com}"))

    def open_serial(self, recovering):
        self.close_serial()
        path = self.device_path()
        try:
            fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            tty.setraw(fd, termios.TCSANOW)
        except OSError as e:
            self.set_serial("PORT ERROR", f"COM {self.com} = {path}: {e.strerror}")
            self.retry_at = self.retry_at or time.monotonic() + self.constants["retry_interval"]
            return
        self.serial = fd
        self.retry_at = None
        self.recovered_at = time.monotonic() if recovering else None
        self.set_serial("PORT OPEN", f"COM {self.com} = {path}, {self.settings}")

    def close_serial(self):
        if self.serial is not None:
            os.close(self.serial)
            self.serial = None
        self.to_line.clear()  # a closed port takes nothing
        self.settle_until = None

    def serial_failed(self):
        """Reopened at once, unless it failed right after a reopen: then at the retry."""
        interval = self.constants["retry_interval"]
        if self.recovered_at is not None and time.monotonic() - self.recovered_at < interval:
            self.close_serial()
            self.set_serial("PORT ERROR", f"COM {self.com} = {self.device_path()}: hung up")
            self.retry_at = time.monotonic() + interval
            return
        self.open_serial(recovering=True)

    def read_serial(self):
        if self.settle_until is None:
            self.settle_until = time.monotonic() + self.constants["settle"]
            return
        burst = bytearray()
        while True:
            try:
                data = os.read(self.serial, 1 << 16)
            except BlockingIOError:
                break
            except OSError:
                data = b""
            if not data:
                self.serial_failed()
                return
            burst += data
        self.settle_until = None
        if not burst:
            return
        if len(burst) > 1:
            self.bursts += 1
            if self.fault == "serial gap" and self.bursts == 2:
                del burst[len(burst) // 2]
        if self.link and not self.link.gone:
            if not self.to_companion:
                self.link.last_sent = time.monotonic()  # the wait for the companion starts
            self.to_companion += protocol.encode_frame(burst)

    def write_serial(self):
        try:
            n = os.write(self.serial, self.to_line[:1 << 16])
        except BlockingIOError:
            return
        except OSError:
            self.serial_failed()
            return
        del self.to_line[:n]

    def write_payload(self, payload):
        self.payloads += 1
        if self.fault == "drop" and self.payloads == 4:
            return
        if self.fault == "reorder" and self.payloads == 4:
            self.held = payload
            return
        if self.serial is not None:
            self.to_line += payload
            if self.held:
                self.to_line += self.held
                self.held = None

    # ---- the companion ----

    def accept(self):
        sock, _ = self.server.accept()
        self.waiting.append((sock, time.monotonic()))

    def take_waiting(self):
        """With no companion connected the newest connection is taken at once. While one is, a
        newer one takes over only once it has sent a packet marker or the served one's connection
        has ended; until then it waits, its bytes unread, and is closed when it has not within the
        program's wait."""
        connected = self.link is not None and not self.link.gone
        for sock, since in reversed(self.waiting[:]):  # the newest first
            try:
                opening = sock.recv(1 << 13, socket.MSG_PEEK | socket.MSG_DONTWAIT)
            except BlockingIOError:
                opening = b""
            except OSError:
                opening = None
            spoke = opening is not None and protocol.PACKET_MARKER in opening
            if self.fault == "old takeover":
                spoke = True
            elif self.fault == "never takes" and connected:
                spoke = False
            # It waited behind the one that ended, and is left waiting.
            waits_on = self.fault == "waits on" and not spoke and self.link_ended > since
            if (not connected and not waits_on) or spoke:
                self.waiting.remove((sock, since))
                self.take(sock)
                connected = True
            elif time.monotonic() - since > self.constants["max_defer"]:
                self.waiting.remove((sock, since))
                sock.close()

    def take(self, sock):
        if self.link:
            self.finish_link(self.link, "a newer companion connected")
        try:
            self.link = Link(sock, Decoder(self.constants["carry_over"], self.fault))
        except OSError:  # gone before it was taken
            sock.close()
            return
        self.set_link("CONNECT", f"companion {self.link.peer}")

    def behind(self):
        return len(self.to_line) > self.constants["serial_backlog"]

    def read_link(self, link, everything=False):
        """Takes what waits in the socket (all of it with `everything`); False at its end. An
        ended connection's rest is taken in smaller pieces: what this decoder sets up for a piece
        would otherwise blur what the rests themselves hold in memory."""
        while True:
            try:
                data = link.sock.recv(1 << 14 if link.ending else 1 << 18)
            except BlockingIOError:
                return True
            except OSError:
                data = b""
            if not data:
                return False
            self.decode(link, data)
            if not everything:
                return True

    def decode(self, link, arrival):
        """The connection's stream joined, arrival by arrival."""
        payloads, bad = link.decoder.feed(arrival)
        for payload in payloads:
            if link.ending:
                self.keep_rest(link, payload)
            else:
                self.write_payload(payload)
        if bad:
            say("Korvenstaler BAD version !: a packet failed its checksum; it was dropped with the rest "
                "of what arrived with it")

    def keep_rest(self, link, payload):
        """A payload of an ended connection's rest waits for the line while there is room for it
        and for all before it; the rest is dropped."""
        if not link.dropped and (self.fault == "keeps rests"
                                 or len(self.to_line) + len(payload) <= self.line_bound):
            self.write_payload(payload)
        else:
            link.dropped += len(payload)

    def finish_link(self, link, why):
        """Everything received before the end is written, within what may wait for the line (the
        rest is dropped and told), then the connection goes."""
        if self.fault != "lose on close":
            link.ending = True
            self.read_link(link, everything=True)
            if link.dropped and self.fault != "drops rests untold":
                say(f"link {link.peer} ended with {link.dropped} bytes for the serial line beyond "
                    "what may wait for it; they were dropped")
        if self.fault == "complete on close":
            marker, carried = protocol.PACKET_MARKER, link.decoder.carried
            cut = next((k for k in range(len(marker) - 1, 0, -1)
                        if carried.endswith(marker[:k])), None)
            if cut:
                self.decode(link, marker[cut:])
        link.sock.close()
        if link is self.link:
            self.link = None
            self.link_ended = time.monotonic()
            self.to_companion.clear()
            self.set_link("CLOSE", why)
            self.set_link("LISTEN", f"listening on 127.0.0.1:{self.port}")

    def check_link(self, link):
        """A companion that left is noticed at once, even while nothing is read from it."""
        if not link.gone:
            state, _ = devices.tcp_state(link.sock)
            if state in (devices.TCP_STATE_CLOSE, devices.TCP_STATE_CLOSE_WAIT):
                link.gone = True
                self.set_link("CLOSE", "the companion closed the connection")
                if self.fault == "lose on close":
                    self.finish_link(link, "the companion closed the connection")
        if link.gone and not self.behind():
            self.finish_link(link, "the companion closed the connection")

    def send_frames(self):
        link = self.link
        try:
            n = link.sock.send(self.to_companion[:1 << 16])
        except BlockingIOError:
            n = 0
        except OSError:
            self.finish_link(link, "sending failed")
            return
        del self.to_companion[:n]
        now = time.monotonic()
        if n:
            link.last_sent = now
        elif now - link.last_sent > self.constants["stall_timeout"]:
            self.finish_link(link, "the companion stopped reading")

    # ---- the loop ----

    def run(self):
        self.open_serial(recovering=False)
        self.set_link("LISTEN", f"listening on 127.0.0.1:{self.port}")
        with open(os.path.join(self.prefix, "drive_c", "KORVENPLUGIN.CFG"), "w") as f:
            f.write(f"127.0.0.1\r\n{self.port}\r\n")
        while True:
            self.turn()

    def turn(self):
        now = time.monotonic()
        if self.retry_at is not None and now >= self.retry_at:
            self.retry_at = None
            self.open_serial(recovering=True)
        link = self.link
        stalled = self.fault == "stall" and self.payloads >= 6
        readers, writers = [self.server], []
        if link and not link.gone and not self.behind() and not stalled:
            readers.append(link.sock)
        if link and self.to_companion:
            writers.append(link.sock)
        if self.serial is not None:
            if self.settle_until is None and len(self.to_companion) < FRAME_BACKLOG:
                readers.append(self.serial)
            if self.to_line:
                writers.append(self.serial)
        timeout = 0.02 if self.settle_until is None else max(0, self.settle_until - now)
        readable, writable, _ = select.select(readers, writers, [], timeout)
        if self.server in readable:
            self.accept()
        if link and link is self.link and link.sock in readable and not self.read_link(link):
            link.gone = True
        if self.serial is not None and (self.serial in readable or (
                self.settle_until is not None and time.monotonic() >= self.settle_until)):
            self.read_serial()
        if self.serial is not None and self.serial in writable:
            self.write_serial()
        if self.link and self.link.sock in writable:
            self.send_frames()
        if self.link:
            self.check_link(self.link)
        if self.waiting:
            self.take_waiting()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--fault", choices=sorted(FAULTS))
    parser.add_argument("--waiting-rests", type=int, default=None,
                        help="what the rests of ended connections may leave waiting for the line "
                             "(default: the program's)")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    die_with_parent()
    constants = program_constants.read()
    if args.waiting_rests is not None:
        constants["waiting_rests"] = args.waiting_rests
    Standin(args.fault, constants).run()


if __name__ == "__main__":
    main()
