"""What must come of the packets the companions send: the payloads on the line, and a report for
every bad packet.

Rules, none of them taken from how the program decodes:
- The line carries whole payloads of packets that were sent sound, each at most once, in the order
  sent; never stray text, a checksum, a marker or a frame header, nor a packet that was sent behind
  a bad packet in the same arrival. A payload may be cut short only where the line hung up or the
  device went. One exception: text after a marker, carried to the next arrival, is one packet with
  what follows it up to the next marker; when that is sound as a whole (the checksum of a large
  sum does not see a few bytes more), it goes to the line whole, the text in front of the payload.
- The stream of a connection is one text, wherever TCP cut it: frame headers cut across arrivals
  are deleted, markers cut across arrivals count.
- A sound packet that the program received while it served its companion and held the device open
  reaches the line, unless the device drops out or hangs up before it is written: whether it came
  whole in one arrival (one send, nothing unread before it), or in a run of sound packets cut
  anywhere by TCP (the program keeps the head of a cut packet for the next arrival) that was not
  sent before the program had read a bad packet in front of it. Received means
  acknowledged by the program's system: what was received before the connection ended (closed,
  reset, replaced, dropped) counts as much as what came while it lasted. A packet whose last bytes
  a close cut off (they never left the companion) was not sent: it must never reach the line.
- Every bad packet the program received is reported, and no report comes without one. A bad
  packet ends the decoding of the arrival it came in: the rest of that arrival goes and the next
  starts afresh. So where sends that the program may have read in one arrival with a bad packet
  (sent before it had read all that went before them) are cut by a read, the piece that begins in
  the text after the bad one is judged alone: one report may come for each sound packet such a
  piece can begin in, and those packets may be lost. Such a report is allowed only while a read
  of that kind can still be behind it.
"""

import collections
import enum

from . import protocol
from .rules import Invariant, Violation

HEAD_LENGTH = 8
DUE_SECONDS = 8.0  # for a packet or a report that is due, counted while the line is read
OVERTAKEN_SECONDS = 1.0
# A replaced companion that is not reading may learn only later that the program dropped it (the
# program's FIN or reset waits behind what it sent): its packets wait this long for that end.
ENDING_SECONDS = 20.0
# Once the program has read all a companion sent, the reports of those reads have been written:
# what reports its sends behind a bad packet allowed lapse this much later.
SPARE_SECONDS = 2.0


def payload_head(seq):
    """Every payload starts with its own number, so the line side can tell which one it is."""
    return b"\x02%07d" % seq


def round_sum(payload):
    """The payload with its last bytes lowered so that, if its sum has more than four hex digits,
    the digits the checksum drops are all 0. Then no head of it can go missing unseen: the tail
    without it sums to less and its first four digits change."""
    total = sum(payload)
    dropped = len("%X" % total) - protocol.CHECKSUM_LENGTH
    excess = total % (16 ** dropped) if dropped > 0 else 0
    out = bytearray(payload)
    at = len(out)
    while excess:
        at -= 1
        if at < HEAD_LENGTH:
            raise ValueError("a body too small to round its sum")
        step = min(out[at], excess)
        out[at] -= step
        excess -= step
    return bytes(out)


def is_clean(packet):
    """The packet's own marker is its first, and it holds no frame header."""
    return (packet.find(protocol.PACKET_MARKER) == len(packet) - len(protocol.PACKET_MARKER)
            and protocol.FRAME_HEADER not in packet)


class Requirement(enum.Enum):
    WHOLE = "sent whole in one arrival"
    RUN = "sent in a run of sound packets"


class Packet:
    __slots__ = ("seq", "payload", "event", "companion", "end", "sent_at", "requirement",
                 "forbidden", "delivered", "behind_stall", "ended", "lead", "lead_seen")

    def __init__(self, seq, payload, event):
        self.seq, self.payload, self.event = seq, payload, event
        # Text that goes to the line in front of the payload: what the companion sent after its
        # last marker, with which this packet, in an arrival of its own, is sound as a whole.
        self.lead = b""
        self.lead_seen = False
        self.companion = self.end = self.sent_at = self.requirement = None
        self.forbidden = self.delivered = self.behind_stall = False
        self.ended = None  # how its connection ended, in words

    def describe(self):
        return (f"packet {self.seq} ({self.requirement.value} to companion {self.companion} at "
                f"event #{self.event})")


class Line:
    """What one device received from the program, not yet taken apart into payloads."""

    def __init__(self):
        self.received = bytearray()
        self.consumed = 0   # bytes received before those in `received`
        # Where in what it received the line was hung up: [from, to], `to` None while what
        # was on its way before the hang-up may still come.
        self.cuts = []

    def offset(self):
        return self.consumed + len(self.received)


class BadPacket:
    __slots__ = ("companion", "end", "sent_at", "allowance")

    def __init__(self, companion, end, sent_at, allowance):
        self.companion, self.end, self.sent_at, self.allowance = companion, end, sent_at, allowance


class InboundOracle:
    def __init__(self, counts, checks, rng):
        self.counts, self.checks = counts, checks
        self.rng = rng                  # only to keep packets clean of markers and headers
        self.packets = {}               # seq -> Packet, while it may still arrive
        self.next_seq = 1
        self.last_delivered = 0
        self.due = collections.deque()  # required packets not delivered yet, by seq
        # Required packets a later one overtook, with when: lost, unless they turn up out of
        # order in a moment.
        self.overtaken = collections.deque()
        self.ending = {}  # companion -> since when a newer one replaced it, its end not yet seen
        self.lines = {}                 # device index -> Line
        self.leads = {}                 # seq -> packet with a lead, the lead not seen yet
        self.bad_sent = 0
        self.bad_reported = 0
        self.bad_due = collections.deque()
        self.required_count = 0
        # Companions whose next sends the program may read in one arrival with a bad packet (or
        # with a piece judged alone behind one), and the reports that may come for that:
        # [companion, lapses at or None], in the order allowed.
        self.after_bad = set()
        self.spares = []
        self.spares_used = 0

    # ---- what the companions send ----

    def new_packet(self, body, event):
        seq = self.next_seq
        self.next_seq += 1
        payload = round_sum(payload_head(seq) + body)
        while not is_clean(protocol.packet(payload)):
            payload = round_sum(payload_head(seq) + self.rng.randbytes(len(body)))
        packet = Packet(seq, payload, event)
        self.packets[seq] = packet
        return packet

    def sent(self, packet, companion, end, now, requirement, line_stalled, lead=b""):
        """The packet went to `companion`, ending at offset `end` of its stream, with `lead` to
        go in front of its payload."""
        packet.companion, packet.end, packet.sent_at = companion, end, now
        if companion in self.after_bad:
            # It may share an arrival with a bad packet, which drops it, or a read may begin
            # inside it behind such an arrival: that piece of it is judged alone, and a report
            # may come, though none is owed.
            self.spares.append([companion, None])
            requirement = None
        if lead:
            packet.lead = lead
            self.leads[packet.seq] = packet
        if requirement:
            packet.requirement = requirement
            packet.behind_stall = line_stalled
            self.due.append(packet)
            self.required_count += 1

    def sent_bad(self, companion, end, now, due, allowance=0.0):
        """A bad packet went to `companion`; `due`: the program serves it, so a report is owed."""
        self.bad_sent += 1
        self.after_bad.add(companion)
        if due:
            self.bad_due.append(BadPacket(companion, end, now, allowance))

    def follows_bad(self, companion):
        """What `companion` sends now may share an arrival with a bad packet sent before it (the
        program has not read all it sent since)."""
        return companion in self.after_bad

    def bad_read_may_follow(self, companion):
        """What `companion` sends from now may share an arrival with a bad packet it sent."""
        self.after_bad.add(companion)

    def read_up(self, companion, now):
        """The program has read all that `companion` sent: what it sends next starts an arrival
        of its own, and the reports its reads allowed lapse in a moment."""
        self.after_bad.discard(companion)
        self.spares = [s for s in self.spares if s[1] is None or now <= s[1]]
        for spare in self.spares:
            if spare[0] == companion and spare[1] is None:
                spare[1] = now + SPARE_SECONDS

    def forbid(self, packets):
        """Sound packets behind a bad one in the same arrival: they must never arrive."""
        for packet in packets:
            packet.forbidden = True

    # ---- what can excuse a loss ----

    def device_changed(self):
        """The device dropped out or hung up: what was on its way may go with it."""
        for packet in self.due:
            packet.requirement = None
        self.due.clear()

    def line_stalled(self):
        for packet in self.due:
            packet.behind_stall = True

    def connection_replaced(self, companion, now):
        self.ending[companion] = now

    def waits_for_end(self, packet, now):
        since = self.ending.get(packet.companion)
        return since is not None and now - since < ENDING_SECONDS

    def connection_ended(self, companion, received, handed, how):
        """The connection of `companion` ended (`how`, in words) with `received` bytes of its
        stream received by the program: those are still owed, the rest may be lost. A packet
        that did not go whole (its end was never handed to the system, as a close cut off its last
        bytes) was never sent: it must never reach the line."""
        self.ending.pop(companion, None)
        for packet in self.packets.values():
            if packet.companion == companion and packet.end is not None and packet.end > handed:
                packet.forbidden = True
        for packet in list(self.due) + [packet for packet, _, _ in self.overtaken]:
            if packet.companion == companion:
                if packet.end > received:
                    packet.requirement = None
                else:
                    packet.ended = how
        self.due = collections.deque(p for p in self.due if p.requirement)
        self.overtaken = collections.deque(o for o in self.overtaken if o[0].requirement)
        self.bad_due = collections.deque(
            bad for bad in self.bad_due if bad.companion != companion or bad.end <= received)

    def rest_dropped(self, companion, told, received):
        """The program told that `told` bytes of payloads of `companion`, whose connection ended
        with `received` bytes of its stream received, were dropped as more than may wait for the
        line: the last sound packets it received, that many payload bytes of them, are not owed.
        Anything else it did not write is still owed, in order. A count that is no such tail
        means it dropped what it did not tell of."""
        excused = 0
        tail = sorted((p for p in self.packets.values() if p.companion == companion
                       and p.end is not None and p.end <= received and not p.delivered
                       and not p.forbidden), key=lambda p: p.end, reverse=True)
        for packet in tail:
            if excused >= told:
                break
            excused += len(packet.lead) + len(packet.payload)
            packet.requirement = None
            self.counts["packets told dropped"] += 1
        if excused != told:
            raise Violation(Invariant.NOTHING_LOST, f"the program told of {told} bytes dropped of "
                            f"what companion {companion} sent, but the last packets it received "
                            f"and did not write make {excused} bytes there")
        self.counts["payload bytes told dropped"] += told
        self.due = collections.deque(p for p in self.due if p.requirement)
        self.overtaken = collections.deque(o for o in self.overtaken if o[0].requirement)

    # ---- what the program does ----

    def bad_report(self, now):
        self.bad_reported += 1
        self.counts["bad-packet reports"] += 1
        if self.bad_reported > self.bad_sent + self.spares_used:
            self.spares = [s for s in self.spares if s[1] is None or now <= s[1]]
            if not self.spares:
                raise Violation(Invariant.BAD_REPORTS, "a bad-packet report for no bad packet: "
                                "a sound packet was judged bad")
            # The piece of a sound packet that a read behind a bad packet's arrival began in.
            del self.spares[0]
            self.spares_used += 1
            self.counts["reports of a packet cut behind a bad one"] += 1
            return
        if self.bad_due:
            self.bad_due.popleft()
            self.checks["bad packets reported"] += 1

    def line(self, device):
        return self.lines.setdefault(device, Line())

    def line_received(self, device, data, now):
        line = self.line(device)
        line.received += data
        self.take_apart(line, now, final=False)

    def line_hanging_up(self, device):
        line = self.line(device)
        line.cuts.append([line.offset(), None])

    def line_hung_up(self, device):
        line = self.line(device)
        line.cuts[-1][1] = line.offset()

    def line_gone(self, device, now):
        self.take_apart(self.line(device), now, final=True)
        del self.lines[device]

    def take_apart(self, line, now, final):
        """Splits what the line received into whole payloads of sent packets."""
        buf = line.received
        while buf:
            lead = self.lead_at(buf)
            if lead is None:
                break
            if lead:
                del buf[:len(lead.lead)]
                line.consumed += len(lead.lead)
                lead.lead_seen = True
                del self.leads[lead.seq]
                continue
            head = bytes(buf[:HEAD_LENGTH])
            if len(head) < HEAD_LENGTH:
                if not payload_head(0).startswith(head[:1]) or not head[1:].isdigit() and head[1:]:
                    self.stray(buf)
                break
            seq = int(head[1:]) if head[:1] == b"\x02" and head[1:].isdigit() else 0
            if 0 < seq <= self.last_delivered:
                raise Violation(Invariant.LINE, f"packet {seq} reached the line after packet "
                                f"{self.last_delivered}: twice or out of order")
            packet = self.packets.get(seq)
            if packet is None:
                self.stray(buf)
            have = min(len(buf), len(packet.payload))
            if buf[:have] != packet.payload[:have]:
                # Fine only where the line hung up while it was being written: the rest went
                # with it.
                cut = next(i for i in range(have) if buf[i] != packet.payload[i])
                at = line.consumed + cut
                if not any(a <= at and (b is None or at <= b) for a, b in line.cuts):
                    raise Violation(Invariant.LINE, f"packet {seq} reached the line changed at "
                                    f"byte {cut}: {bytes(buf[cut:cut + 24])!r}")
                del buf[:cut]
                line.consumed += cut
                self.counts["payloads cut by a hang-up"] += 1
                self.forget_below(seq)
                continue
            if have < len(packet.payload):
                break
            del buf[:have]
            line.consumed += have
            self.delivered(packet, now)
        if final and buf:
            self.counts["payloads cut by a drop-out"] += 1
            buf.clear()

    def lead_at(self, buf):
        """The packet whose lead (and head after it) `buf` starts with; None when `buf` may still
        become one, False when it is none."""
        for packet in self.leads.values():
            text = packet.lead + payload_head(packet.seq)
            have = min(len(buf), len(text))
            if buf[:have] == text[:have]:
                return packet if have == len(text) else None
        return False

    def stray(self, buf):
        raise Violation(Invariant.LINE, "the line received bytes that are no payload sent "
                        f"(stray text, a checksum, a marker or a header?): {bytes(buf[:40])!r}"
                        + (f" after packet {self.last_delivered}" if self.last_delivered else ""))

    def delivered(self, packet, now):
        if packet.forbidden:
            raise Violation(Invariant.LINE, f"packet {packet.seq}, sent behind a bad packet in "
                            "the same arrival or never sent whole, reached the line")
        if packet.lead and not packet.lead_seen:
            raise Violation(Invariant.LINE, f"packet {packet.seq} reached the line without "
                            f"{packet.lead!r} in front, the text carried from before it with "
                            "which it made one sound packet")
        while self.due and self.due[0].seq < packet.seq:
            self.overtaken.append((self.due.popleft(), packet.seq, now))
        packet.delivered = True
        self.forget_below(packet.seq + 1)
        self.counts["packets delivered"] += 1
        self.checks["payloads whole, once, in order"] += 1
        if self.due and self.due[0] is packet:
            self.due.popleft()
            self.checks["required packets delivered"] += 1

    def lost(self, packet, why):
        if packet.ended:
            invariant = Invariant.NOTHING_LOST
            cause = f"; its connection had ended ({packet.ended})"
        elif packet.behind_stall:
            invariant, cause = Invariant.NOTHING_LOST, "; the line was behind meanwhile"
        else:
            invariant, cause = Invariant.DELIVERY, ""
        raise Violation(invariant, f"{packet.describe()} was lost: {why}{cause}")

    def forget_below(self, seq):
        """Packets before one that arrived can no longer arrive: their bytes are let go, so that
        a long run keeps only what is in flight."""
        for old in range(self.last_delivered, seq):
            self.packets.pop(old, None)
            self.leads.pop(old, None)
        self.last_delivered = max(self.last_delivered, seq - 1)

    # ---- deadlines ----

    def check_due(self, now, line_read_since):
        """Counted from when it was sent or the line was last read again, whichever is later."""
        for packet, later, when in self.overtaken:
            if now - when > OVERTAKEN_SECONDS and not self.waits_for_end(packet, now):
                self.lost(packet, f"packet {later} reached the line after it")
        if line_read_since is None:
            return
        if self.due and not self.waits_for_end(self.due[0], now):
            packet = self.due[0]
            if now - max(packet.sent_at, line_read_since) > DUE_SECONDS:
                invariant = Invariant.NOTHING_LOST if packet.ended else Invariant.PROGRESS
                raise Violation(invariant, f"{packet.describe()} has not reached the line "
                                f"{now - packet.sent_at:.1f} s after it was sent"
                                + (f"; its connection had ended ({packet.ended})"
                                   if packet.ended else ""))
        if self.bad_due:
            bad = self.bad_due[0]
            if now - max(bad.sent_at, line_read_since) > DUE_SECONDS + bad.allowance:
                raise Violation(Invariant.BAD_REPORTS, "a bad packet sent to companion "
                                f"{bad.companion} has not been reported "
                                f"{now - bad.sent_at:.1f} s after it was sent")

    def owed(self):
        """What is still owed at the end of a quiet spell, in words, or None."""
        if self.due:
            return f"{self.due[0].describe()} never reached the line", Invariant.DELIVERY
        if self.bad_due:
            return (f"a bad packet sent to companion {self.bad_due[0].companion} was never "
                    "reported"), Invariant.BAD_REPORTS
        return None
