"""What the program says on standard error, and whether it is true.

A status line reads `quillmere: link CONNECT: companion 127.0.0.1:54022` or
`quillmere: serial PORT OPEN: COM 1 = /dev/pts/3, 9600,N,8,1`. Rules: "CONNECT" does not name a
companion whose connection has ended (it reset it, the program's system took its FIN, or the
program dropped it), and "PORT OPEN" is not shown while the program holds no device open, each for
longer than the grace below, whatever else is going on (the line behind, reading paused). A FIN
behind data the program has not taken yet cannot reach it: until it does, the connection lasts. The
serial status does not change faster than the program's retry interval allows for the device
events there were: a device that fails at once is not reopened in a tight loop.
"""

import collections
import re

from .rules import Invariant, Violation

STATUS_LINE = re.compile(rb"^quillmere: (link|serial) ([^:]*)(?:: (.*))?$")
BAD_REPORT = b"Korvenstaler BAD version !"
COMPANION = re.compile(rb"^companion [\d.]+:(\d+)$")
REST_DROPPED = re.compile(rb"^quillmere: link [\d.]+:(\d+) ended with (\d+) bytes for the serial "
                          rb"line beyond what may wait for it; they were dropped$")
GRACE = 1.5
CONNECT, PORT_OPEN = b"CONNECT", b"PORT OPEN"


class Word:
    def __init__(self):
        self.word = None
        self.reason = b""
        self.since = 0.0

    def __str__(self):
        return "unknown" if self.word is None else f'"{self.word.decode(errors="replace")}"'


class StatusOracle:
    def __init__(self, checks, retry_interval):
        self.checks = checks
        self.retry_interval = retry_interval
        self.link = Word()
        self.serial = Word()
        self.serial_changes = collections.deque()
        self.device_events = collections.deque()
        self.lines = 0

    def read(self, line, now):
        """'bad', 'rest dropped', 'link', 'serial' or None: what the line was."""
        if BAD_REPORT in line:
            return "bad"
        if REST_DROPPED.match(line):
            return "rest dropped"
        match = STATUS_LINE.match(line)
        if not match:
            return None
        self.lines += 1
        what, word, reason = match.group(1).decode(), match.group(2), match.group(3) or b""
        watched = self.link if what == "link" else self.serial
        if what == "serial" and word != watched.word:
            self.serial_changes.append(now)
        watched.word, watched.reason, watched.since = word, reason, now
        return what

    def connected_port(self):
        """The companion port that "CONNECT" names, or None."""
        match = COMPANION.match(self.link.reason) if self.link.word == CONNECT else None
        return int(match.group(1)) if match else None

    @staticmethod
    def rest_dropped(line):
        """(companion port, bytes) that a line telling of a dropped rest names."""
        match = REST_DROPPED.match(line)
        return int(match.group(1)), int(match.group(2))

    def port_open(self):
        return self.serial.word == PORT_OPEN

    def device_event(self, now):
        self.device_events.append(now)

    def check(self, now, ended_at, holds_device, device_changed_at):
        """`ended_at`: when the connection of the companion that CONNECT names ended for the
        program's system (a reset came, its FIN was taken, the program dropped it), or None."""
        if self.link.word == CONNECT:
            if ended_at is not None and now - max(ended_at, self.link.since) > GRACE:
                raise Violation(Invariant.STATUS, "the link status says CONNECT "
                                f"{now - max(ended_at, self.link.since):.1f} s after the "
                                "connection of its companion ended "
                                f"({self.link.reason.decode(errors='replace')})")
            self.checks["status words"] += 1
        if self.serial.word == PORT_OPEN:
            since = max(self.serial.since, device_changed_at)
            if not holds_device and now - since > GRACE:
                raise Violation(Invariant.STATUS, f"the serial status says PORT OPEN "
                                f"{now - since:.1f} s after the device went (the program holds "
                                "no open device)")
            self.checks["status words"] += 1
        window = 3 * self.retry_interval
        for times in (self.serial_changes, self.device_events):
            while times and times[0] < now - window:
                times.popleft()
        if len(self.serial_changes) > 8 + 3 * len(self.device_events):
            raise Violation(Invariant.RESOURCES, f"the serial status changed "
                            f"{len(self.serial_changes)} times in {window:.0f} s for "
                            f"{len(self.device_events)} device events: the program reopens the "
                            "device in a tight loop")
