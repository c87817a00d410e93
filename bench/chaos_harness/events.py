"""What each kind of event does: companions that connect, close, reset, are replaced, read slowly
or not at all; packets cut anywhere across sends, frame headers mixed in, bad packets, stray text
after a marker, marker-less floods, megabytes while the line is behind; serial bursts and
streams; the line not read or read slowly; the device dropping out, flapping or hanging up.

Every packet is sound or bad by construction and stray text never holds a marker or a frame
header, so the oracles never decode anything. An event returns False when it cannot happen now
(no companion served, or a send that must be one arrival while something is unread)."""

from . import protocol
from .devices import Reading
from .wire import Wire

# Stray text whose byte sum is below what the checksum of a packet with a larger sum drops: in
# front of such a packet it leaves the checksum as it was.
STRAY_BELOW_16 = (b"\n", b"\r", b"\t")
STRAY_BELOW_256 = (b"\r\n", b"\n\n", b" ", b"\r\n\r\n", b"ok", b"x")


# Companions churning while the line is stalled: they go on until the program has received this
# many times what may wait for the line (or for this long). Its memory may grow by what may wait
# and this much more meanwhile (the serial side's backlog, a connection's rest on its way, what
# the allocator keeps).
CHURN_GOAL, CHURN_SECONDS = 6, 30.0
CHURN_SLACK_BYTES = 4 << 20
CHURN_TAKE_WAIT = 3.0  # for the program to take a churning companion; it is pushed anyway after


def stray_text(rng):
    """Text after a marker: no marker, no frame header, not even their first bytes."""
    kind = rng.random()
    if kind < 0.5:
        return b"\r\n"
    if kind < 0.65:
        return rng.choice([b"\r", b"\n", b" ", b"\r\n\r\n"])
    if kind < 0.85:
        return bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz0123456789 .,:;-_\r\n")
                     for _ in range(rng.randint(1, 40)))
    return bytes(b for b in rng.randbytes(rng.randint(1, 60)) if b not in (0x7B, 0xDD)) or b"?"


def bad_piece(rng):
    """A piece that fails its check whatever is put in front of it: a byte among its last four is
    no upper-case hex digit (a short piece, a lower-case checksum, a checksum of letters)."""
    kind = rng.randrange(3)
    if kind == 0:
        return rng.choice([b"ab", b"x1", b"zz", b"\r\nzz", b"q"])
    payload = bytes(rng.choice(b"ABCDEFGHIJ0123456789\r") for _ in range(rng.randint(1, 30)))
    if kind == 1:
        text = protocol.checksum(payload).lower()
        if text == text.upper():
            text = text[:3] + b"z"
        return payload + text
    return payload + b"wxyz"


def draw_body(rng, large=False):
    roll = rng.random()
    if large:
        size = rng.randint(16_000, 60_000)
    elif roll < 0.8:
        size = rng.randint(0, 200)
    elif roll < 0.95:
        size = rng.randint(200, 4000)
    else:
        size = rng.randint(4000, 60_000)
    return rng.randbytes(size)


def one_piece_each(wire):
    """The wire in pieces of one packet each, sent back to back."""
    ends = [end for _, end, _ in wire.packets]
    return [(0, bytes(wire.data[a:b])) for a, b in zip([0] + ends, ends)]


class Events:
    def __init__(self, run):
        self.run = run
        self.settle = run.constants["settle"]
        # More than the program holds back before it stops reading: its serial backlog and its
        # read-ahead.
        self.behind_bytes = run.constants["serial_backlog"] + run.constants["read_buffer"]

    def run_kind(self, kind, rng):
        return getattr(self, "event_" + kind.replace(" ", "_"))(rng)

    def served(self):
        """The newest companion, if the program has taken it and it has not gone."""
        companion = self.run.current
        if companion is None or companion.left_at is not None or companion.taken_at is None \
                or companion.busy:
            return None
        return companion

    def new_packet(self, body):
        return self.run.inbound.new_packet(body, self.run.event_index)

    def fresh_packet(self, companion, rng):
        packet = self.new_packet(rng.randbytes(16))
        self.run.offer(companion, Wire().packet(packet), whole=True,
                       what=f"fresh packet {packet.seq}")

    # ---- packets ----

    def event_packets(self, rng):
        companion = self.served()
        if not companion:
            return False
        if companion.after_stray:
            # After stray text the next packets come whole in one send: the checksum cannot
            # always tell carried stray text from the head of a cut packet.
            wire = Wire()
            for _ in range(rng.randint(1, 3)):
                wire.packet(self.new_packet(rng.randbytes(rng.randint(0, 200))))
            return self.run.offer(companion, wire, whole=True,
                                  what=f"{len(wire.packets)} packet(s) whole after stray text")
        wire = Wire()
        for _ in range(rng.randint(1, 5)):
            wire.packet(self.new_packet(draw_body(rng)))
        if rng.random() < 0.4 and wire.mix_in_headers(rng, rng.randint(1, 3)):
            self.run.counts["frame headers mixed in"] += 1
        data = bytes(wire.data)
        cuts = sorted(rng.sample(range(1, len(data)), min(len(data) - 1, rng.randint(0, 5))))
        edges = [0] + cuts + [len(data)]
        pieces = [(0 if i == 0 else rng.uniform(0, 0.03), data[a:b])
                  for i, (a, b) in enumerate(zip(edges, edges[1:]))]
        return self.run.offer(companion, wire, pieces=pieces,
                              what=f"{len(wire.packets)} packet(s) in {len(pieces)} piece(s)")

    def event_stray_text(self, rng):
        companion = self.served()
        if not companion:
            return False
        packet = self.new_packet(rng.randbytes(rng.randint(0, 100)))
        stray = stray_text(rng)
        return self.run.offer(companion, Wire().packet(packet).text(stray), whole=True,
                              what=f"packet {packet.seq} with {stray[:20]!r} after its marker")

    def event_large_sum_after_stray_text(self, rng):
        """Stray text after a marker, then in an arrival of its own a packet whose checksum does
        not change when the stray text is put in front of it (its sum is above four hex digits).
        Between two markers is one packet: the two are one sound packet, and go to the line
        whole, the stray text in front of the payload."""
        companion = self.served()
        if not companion:
            return False
        stray, size = rng.choice([(rng.choice(STRAY_BELOW_16), 1024),
                                  (rng.choice(STRAY_BELOW_256), 16384)])
        first = self.new_packet(rng.randbytes(rng.randint(0, 100)))
        if not self.run.offer(companion, Wire().packet(first).text(stray), whole=True,
                              what=f"packet {first.seq} with {stray!r} after its marker"):
            return False
        companion.busy = True  # nothing else goes between the two
        tries = iter(range(100))

        def send():
            if next(tries, None) is None or companion.left_at is not None:
                companion.busy = False
                return
            if not self.run.nothing_unread(companion):
                self.run.after(0.02, send)
                return
            large = self.new_packet(b"@" * size)
            if protocol.checksum(stray + large.payload) != protocol.checksum(large.payload):
                raise AssertionError(f"{stray!r} changes the checksum of packet {large.seq}")
            self.run.offer(companion, Wire().packet(large), whole=True,
                           what=f"packet {large.seq} of sum {sum(large.payload):#x} "
                                f"after {stray!r}")
            self.run.counts["large sums after stray text"] += 1
            companion.busy = False
        self.run.after(0.05, send)
        return True

    def event_packets_cut_at_their_seams(self, rng):
        """Sound packets, each with a frame header in its payload, sent in pieces cut inside the
        header, inside the checksum and inside the marker, each piece an arrival of its own: the
        stream is one text wherever it is cut, so every payload is owed. Scripts only."""
        companion = self.served()
        if not companion or companion.after_stray:
            return False
        wire = Wire()
        pieces = []
        for _ in range(rng.randint(2, 3)):
            packet = self.new_packet(rng.randbytes(rng.randint(20, 100)))
            data = protocol.packet(packet.payload)
            at = rng.randint(1, len(packet.payload) - 1)
            mixed = data[:at] + protocol.FRAME_HEADER + data[at:]
            if protocol.delete_headers(mixed) == data:
                data = mixed
            else:
                at = None
            marker = len(data) - len(protocol.PACKET_MARKER)
            cuts = {marker - protocol.CHECKSUM_LENGTH + rng.randint(1, 3),
                    marker + rng.randint(1, len(protocol.PACKET_MARKER) - 1)}
            if at is not None:
                cuts.add(at + rng.randint(1, len(protocol.FRAME_HEADER) - 1))
            edges = [0] + sorted(cuts) + [len(data)]
            start = len(wire.data)
            pieces += [(0.03, data[a:b]) for a, b in zip(edges, edges[1:])]
            wire.data += data
            wire.packets.append((packet, start + len(data), False))
        return self.run.offer(companion, wire, pieces=pieces,
                              what=f"{len(wire.packets)} packet(s) cut inside header, checksum "
                                   "and marker")

    def event_close_cutting_a_packet(self, rng):
        """Sound packets cut anywhere, the last cut right before the last byte of its marker; the
        companion closes before that byte is due, so it never leaves: the packets before are owed,
        the last one was never sent whole and must not reach the line. Scripts only."""
        companion = self.served()
        if not companion or companion.after_stray:
            return False
        wire = Wire()
        for _ in range(rng.randint(1, 3)):
            wire.packet(self.new_packet(rng.randbytes(rng.randint(20, 200))))
        data = bytes(wire.data)
        cut = rng.randrange(1, len(data) - 1)
        pieces = [(0, data[:cut]), (0.02, data[cut:-1]), (0.5, data[-1:])]
        if not self.run.offer(companion, wire, pieces=pieces,
                              what=f"{len(wire.packets)} packet(s), the close cuts off the last "
                                   "byte of the last marker"):
            return False

        def close():
            if companion.left_at is None:
                self.run.close_companion(companion, reset=False)
                self.run.after(rng.uniform(1, 2), self.run.connect_if_none)
        self.run.after(0.2, close)
        return True

    def event_bad_packet(self, rng):
        companion = self.served()
        if not companion:
            return False
        wire = Wire()
        for _ in range(rng.randint(0, 2)):
            wire.packet(self.new_packet(rng.randbytes(rng.randint(0, 100))))
        before = len(wire.packets)
        wire.bad(bad_piece(rng))
        for _ in range(rng.randint(0, 2)):
            wire.packet(self.new_packet(rng.randbytes(rng.randint(0, 100))))
        return self.run.offer(companion, wire, whole=True, what=f"{before} packet(s), a bad one, "
                              f"{len(wire.packets) - before} more")

    def event_packets_cut_behind_a_bad_one(self, rng):
        """A bad packet and two sound ones behind it, in two sends: the first ends inside the
        first sound packet. The program reads them as two arrivals: the bad packet ends the
        first, the rest of which goes; the second begins with that packet's tail, which is judged
        alone. Scripts only."""
        companion = self.served()
        if not companion or companion.after_stray or not self.run.nothing_unread(companion):
            return False
        wire = Wire().bad(bad_piece(rng))
        for _ in range(2):
            wire.packet(self.new_packet(rng.randbytes(rng.randint(20, 100))))
        data = bytes(wire.data)
        cut = rng.randrange(wire.bad_ends[0] + 1, wire.packets[0][1] - len(protocol.PACKET_MARKER))
        return self.run.offer(companion, wire, pieces=[(0, data[:cut]), (0.3, data[cut:])],
                              what="a bad packet and 2 more, cut inside the first behind it")

    def event_flood(self, rng):
        companion = self.served()
        if not companion or not self.run.nothing_unread(companion):
            return False
        roll = rng.random()
        size = (rng.randint(1000, 64_000) if roll < 0.7 else
                rng.randint(64_000, 1_000_000) if roll < 0.95 else
                rng.randint(1_000_000, 6_000_000))
        if rng.random() < 0.5:
            flood = b"x" * size
        else:
            flood = rng.randbytes(size).translate(bytes.maketrans(b"{\xdd", b"z\xdc"))
        # A bad packet ends it: its report tells that the flood has been read.
        wire = Wire().text(flood).bad(bad_piece(rng))
        data = bytes(wire.data)
        pieces = [(0, data[i:i + (1 << 16)]) for i in range(0, size, 1 << 16)]
        # The bad piece and its marker go in the last send: an arrival that began with the marker
        # would drop the flood and the piece in front of it quietly, without a report.
        pieces[-1] = (0, pieces[-1][1] + data[size:])
        self.run.counts["flood bytes"] += size
        return self.run.offer(companion, wire, pieces=pieces, allowance=size / 200_000,
                              what=f"a flood of {size} bytes without a marker, then a bad packet")

    def backlog(self, companion, rng, target, body):
        """Packets, back to back, `target` bytes of them."""
        wire = Wire()
        while len(wire.data) < target:
            wire.packet(self.new_packet(body(rng)))
        self.run.offer(companion, wire, pieces=one_piece_each(wire),
                       what=f"{len(wire.data)} bytes of packets while the line is behind")

    def event_backlog(self, rng):
        """Packets faster than the line takes them: the line is not read while megabytes of
        packets come, so the program stops reading the companion; sometimes the device drops out
        meanwhile."""
        companion = self.served()
        if not companion or companion.after_stray:
            return False
        stall = rng.uniform(1.5, 4)
        self.run.hold_line(stall)
        self.backlog(companion, rng, rng.randint(2_500_000, 4_000_000),
                     lambda rng: draw_body(rng, large=True))
        if rng.random() < 0.5:
            self.run.after(rng.uniform(0.5, stall),
                           lambda: self.run.drop_device(rng.choice([0, 0.3, 1.5])))
        return True

    def leave_while_behind(self, rng, reset):
        """The line stops, then is read slowly; megabytes of packets come and the companion
        leaves once the program's system has taken them (or after 1.5 s). What the program
        received is owed."""
        companion = self.served()
        # Not behind stray text: the first packet of the backlog, cut and of a sum its checksum
        # cannot tell from the text in front, would be written with that text (see "large sum
        # after stray text").
        if not companion or companion.after_stray:
            return False
        self.hold_line(rng)
        self.backlog(companion, rng, self.behind_bytes + rng.randint(1 << 16, 1 << 18),
                     lambda rng: rng.randbytes(rng.randint(900, 1100)))
        deadline = self.run.now + 1.5

        def leave():
            if companion.left_at is not None:
                return
            # Not merely once its own system holds it all: a program short of processor time
            # would have taken little of it, and have nothing unread to lose.
            if (not companion.idle() or companion.unsent()) and self.run.now < deadline:
                self.run.after(0.1, leave)
                return
            self.run.close_companion(companion, reset)
            # Long enough for the link status to have to tell that it left.
            self.run.after(rng.uniform(2, 3), self.run.connect_if_none)
        self.run.after(0.2, leave)
        return True

    def hold_line(self, rng):
        """Not read for a moment, then slowly (as a line of about a megabaud) for longer than the
        program waits before it restarts a link that closed."""
        stop = rng.uniform(0.5, 1.5)
        self.run.hold_line(stop)
        self.run.after(stop, lambda: self.run.hold_line(rng.uniform(8, 10),
                                                        rng.randint(64, 128) * 1024))

    def event_close_while_behind(self, rng):
        return self.leave_while_behind(rng, reset=False)

    def event_reset_while_behind(self, rng):
        return self.leave_while_behind(rng, reset=True)

    def event_replace_while_behind(self, rng):
        """A newer companion comes while packets wait for the line and frames wait for the
        companion, which has stopped reading."""
        companion = self.served()
        if not companion or companion.after_stray or not self.run.device or self.run.newcomer:
            return False
        self.hold_line(rng)
        self.run.set_reading(companion, Reading.STOPPED, rng.uniform(2, 4))
        self.run.device.outbox += rng.randbytes(rng.randint(4096, 60_000))
        self.backlog(companion, rng, self.behind_bytes + rng.randint(1 << 16, 1 << 18),
                     lambda rng: rng.randbytes(rng.randint(900, 1100)))
        self.run.after(rng.uniform(0.5, 1.5), self.run.connect)
        return True

    def event_churn_while_stalled(self, rng):
        """The line takes nothing while companions come in turn, each pushing packets until the
        program's system takes no more (or for 0.4 s), then resetting, or replaced by the next
        one, which speaks at once; then the line is read at full speed. The program keeps the
        rests of their connections for the line together within a bound (`waiting_rests`) and
        drops the rest, telling how much: each payload it did not tell dropped is owed
        (NOTHING_LOST). While they push it several times the bound, its memory grows by no more
        than the bound and a few megabytes from when the first one left (RESOURCES)."""
        if not self.run.device or self.run.churning:
            return False
        run = self.run
        bound = run.constants["waiting_rests"]
        release = run.line.hold_until_released()
        run.inbound.line_stalled()
        run.churning = True
        received = [0]
        started = run.now

        def finish():
            run.stall_ended()
            release(run.now)
            run.churning = False
            run.counts["bytes received from churning companions"] += received[0]
            run.connect_if_none()

        def next_companion():
            if received[0] >= CHURN_GOAL * bound or not run.device or \
                    run.now - started > CHURN_SECONDS:
                finish()
                return
            companion = run.connect()
            if companion is None:
                run.after(0.1, next_companion)
                return
            run.counts["companions churned"] += 1
            push(companion, run.now)

        def push(companion, since):
            if companion.left_at is not None:
                next_companion()
            elif companion.taken_at is None and run.now - since < CHURN_TAKE_WAIT:
                run.after(0.02, lambda: push(companion, since))
            else:
                self.backlog(companion, rng, rng.randint(1 << 19, 1 << 20),
                             lambda rng: draw_body(rng, large=True))
                run.after(0.05, lambda: leave(companion, run.now + 0.4, -1))

        def leave(companion, deadline, before):
            """Once the program's system takes no more of it, or at the deadline."""
            if companion.left_at is None:
                now_received = companion.received_by_program()
                if now_received != before and (not companion.idle() or companion.unsent()) \
                        and run.now < deadline:
                    run.after(0.05, lambda: leave(companion, deadline, now_received))
                    return
                received[0] += now_received
                if rng.random() < 0.5:
                    run.close_companion(companion, reset=True)
                else:
                    run.counts["churning companions replaced"] += 1
                if run.growth_from is None:
                    # From here: what the program sets up for the first rest is not growth.
                    run.after(0.1, lambda: run.watch_growth((bound + CHURN_SLACK_BYTES) / 1024))
            next_companion()

        next_companion()
        return True

    # ---- the serial side ----

    def event_burst(self, rng):
        if not self.run.device:
            return False
        roll = rng.random()
        size = (rng.randint(1, 64) if roll < 0.6 else
                rng.randint(64, 4096) if roll < 0.9 else rng.randint(4096, 64_000))
        self.run.device.outbox += rng.randbytes(size)
        return True

    def event_stream(self, rng):
        """A stream longer than the settle: pieces over 1.5 to 6 settle times."""
        device = self.run.device
        if not device:
            return False
        t = 0.0
        while t < rng.uniform(1.5 * self.settle, 6 * self.settle):
            piece = rng.randbytes(rng.randint(1, 300))
            self.run.after(t, lambda piece=piece: device.outbox.extend(piece)
                           if device is self.run.device else None)
            t += rng.uniform(0.005, 0.05)
        return True

    def event_line_stall(self, rng):
        self.run.hold_line(rng.uniform(0.3, 3))
        return True

    # ---- companions ----

    def reading(self, rng, mode):
        companion = self.run.current
        if not companion or companion.left_at is not None:
            return False
        self.run.set_reading(companion, mode, rng.uniform(0.5, 4))
        return True

    def event_companion_slow(self, rng):
        return self.reading(rng, Reading.SLOW)

    def event_companion_stall(self, rng):
        return self.reading(rng, Reading.STOPPED)

    def leave(self, rng, reset):
        companion = self.run.current
        if not companion or companion.left_at is not None:
            return False
        self.run.close_companion(companion, reset)
        self.run.after(rng.uniform(0.2, 3), self.run.connect_if_none)
        return True

    def event_companion_close(self, rng):
        return self.leave(rng, reset=False)

    def event_companion_reset(self, rng):
        return self.leave(rng, reset=True)

    def event_companion_replace(self, rng):
        """A newer companion. While one is served it waits until it speaks: mostly at once,
        sometimes after seconds of silence (the served one keeps the link meanwhile), sometimes
        never (the program closes it and keeps the one it serves, or takes it silent once the
        served one's connection ends)."""
        roll = rng.random()
        speak_after = (rng.uniform(0, 0.5) if roll < 0.6 else
                       rng.uniform(1, self.quiet_wait()) if roll < 0.85 else None)
        return self.run.connect(speak_after) is not None

    def event_companion_replace_after_silence(self, rng):
        """A newer companion that is silent for seconds, then speaks. Scripts only."""
        return self.run.connect(rng.uniform(1, self.quiet_wait())) is not None

    def event_companion_replace_then_leave(self, rng):
        """A newer companion that stays silent, and a second later the served one closes: the
        program takes the silent one. Scripts only."""
        served = self.run.current
        newcomer = self.run.connect(None)
        if newcomer is None:
            return False
        if newcomer is self.run.newcomer:
            self.run.after(1.0, lambda: served.left_at is None and
                           self.run.close_companion(served, reset=False))
        return True

    def quiet_wait(self):
        """The longest a newcomer is silent before it speaks: well before the program closes it
        for its silence."""
        return self.run.constants["max_defer"] - 1.5

    # ---- the device ----

    def event_device_drop(self, rng):
        if not self.run.device:
            return False
        self.run.drop_device(rng.choice([0, rng.uniform(0.1, 1), rng.uniform(1, 4)]))
        return True

    def event_device_flap(self, rng):
        """Back for moments only, a few times."""
        if not self.run.device:
            return False
        t = 0.0
        for _ in range(rng.randint(2, 4)):
            self.run.after(t, lambda: self.run.drop_device(rng.uniform(0, 0.3)))
            t += rng.uniform(0.35, 0.8)
        return True

    def event_loose_contact(self, rng):
        """For a few seconds the device hangs up as soon as the program has opened it. The
        program may try again at once, then only at its retry interval: never in a tight loop."""
        if not self.run.device or self.run.loose:
            return False
        try:
            self.run.start_loose_contact(rng.uniform(3, 6))
        except OSError as e:
            self.run.log(f"cannot hang up the line: {e}")
            return False
        return True
