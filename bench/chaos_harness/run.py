"""One run against the program: its devices and companions, the event loop, the quiet points and
the summary. Events come from the schedule; the oracles say what must come out."""

import collections
import heapq
import random
import resource
import select
import shutil
import sys
import tempfile
import time

from . import devices, events, protocol, schedule
from .devices import Companion, Device, Reading
from .inbound import InboundOracle, Requirement
from .outbound import OutboundOracle
from .program import Program, StartError
from .rules import Invariant, Violation
from .status import StatusOracle
from .wire import Wire

QUIET_EVERY = 30.0            # seconds of schedule between quiet points
QUIET_LIMIT = 10.0            # for a fresh packet and a fresh burst to pass after the quiet
MEMORY_BOUND_KIB = 200 * 1024
PAUSE = 0.25                  # a pause of the harness's own worth keeping for the record
PAUSES_KEPT = 60.0
CAUGHT_UP = 1.0               # the line read this long: the program's serial output has drained
SAMPLE_EVERY = 0.5
CLOSING_LIMIT = 60.0          # for the program to take a closing companion's FIN
HANG_UP_SETTLE = 0.05         # for what was written before a hang-up to come through
TAKE_LIMIT = 3.0              # for a newer companion that has spoken, or waits behind one that
                              # ended, to be taken
SPEAK_MARGIN = 0.5            # a newcomer speaking this close to the program's wait limit is late
SCRIPT_TRIES, SCRIPT_RETRY = 20, 0.1  # a scripted event that cannot happen yet is tried again


class LineSpeed:
    """How the harness reads the line: at full speed, or for a while slowly or not at all."""

    TURN = 0.05  # a slow line is read this often

    def __init__(self):
        self.holds = []        # (until, bytes a second; 0: not read at all)
        self.full_since = 0.0  # when it was last read at full speed again
        self.next_read = 0.0

    def hold(self, until, rate):
        self.holds.append((until, rate))

    def release(self, now, everything=False):
        self.holds = [] if everything else [h for h in self.holds if h[0] > now]
        if not self.holds:
            self.full_since = now

    def hold_until_released(self):
        """Not read at all until the answer is called."""
        hold = (float("inf"), 0)
        self.holds.append(hold)

        def release(now):
            self.holds.remove(hold)
            if not self.holds:
                self.full_since = now
        return release

    def rate(self):
        """None at full speed."""
        return min((rate for _, rate in self.holds), default=None)

    def may_read(self, now):
        rate = self.rate()
        return rate is None or (rate > 0 and now >= self.next_read)

    def read_size(self, now):
        rate = self.rate()
        self.next_read = now + self.TURN
        return int(rate * self.TURN) if rate else 1 << 16

    def read_since(self):
        """Since when it has been read at full speed, or None."""
        return None if self.holds else self.full_since


class LooseContact:
    """While it lasts, the device hangs up whenever the program opens it anew."""

    def __init__(self, device, until, started, held):
        self.device, self.until, self.started = device, until, started
        self.opens = 0
        self.hung = held  # descriptors already hung up: not new openings


class Run:
    def __init__(self, options, constants):
        self.options = options
        self.constants = constants
        self.seed = options.seed
        self.tmp = tempfile.mkdtemp(prefix="chaos-")
        self.port = devices.free_port()
        self.program = Program(options.command, self.port, self.tmp)
        self.counts = collections.Counter()
        self.skipped = collections.Counter()
        self.checks = collections.Counter()
        self.inbound = InboundOracle(self.counts, self.checks, random.Random(f"clean-{self.seed}"))
        self.outbound = OutboundOracle(self.counts, self.checks)
        self.status = StatusOracle(self.checks, constants["retry_interval"])
        self.events = events.Events(self)
        self.fresh = random.Random(f"fresh-{self.seed}")  # quiet points' bytes
        self.timers = []
        self.timer_seq = 0
        self.now = self.start = time.monotonic()

        self.devices = []
        self.device = None
        self.device_changed_at = 0.0
        self.loose = None
        self.line = LineSpeed()
        self.companions = []          # connected, as far as we know
        self.closing = []             # closed, their FIN not taken yet
        self.current = None
        # A newer companion that connected while the program served the current one and has not
        # spoken yet: it waits in the program's listener, and the current one keeps the link.
        self.newcomer = None
        self.companion_count = 0
        self.by_port = {}             # local port -> the latest companion that had it
        self.holding = (None, -1.0, False)  # (device, when, whether the program held it)

        self.event_index = -1
        self.event_kind = "start-up"
        self.recent_sends = collections.deque(maxlen=3)
        self.bytes_sent = self.bytes_to_line = self.bytes_from_line = self.frame_bytes = 0
        self.peak_kib = 0
        # Resident memory may grow by `growth_limit` KiB from `growth_from` KiB while the line is
        # stalled.
        self.growth_from = self.growth_limit = None
        self.peak_growth_kib = 0
        # Companions come and go while the line takes nothing: other events wait.
        self.churning = False
        self.next_sample = 0.0
        self.quiet_points = 0
        self.schedule_seconds = options.seconds
        # The harness's own pauses (a long turn, or a wait in select that overslept), when
        # longer than PAUSE: (when it ended, seconds). Its companions read nothing meanwhile.
        self.pauses = collections.deque()
        self.turn_done = None

    # ---- timers and the loop ----

    def after(self, seconds, action):
        self.timer_seq += 1
        heapq.heappush(self.timers, (self.now + seconds, self.timer_seq, action))

    def log(self, text):
        if self.options.verbose:
            print(f"{self.now - self.start:8.3f} #{self.event_index} {text}", file=sys.stderr)

    def step(self, timeout):
        """One turn: wait for I/O up to `timeout`, handle it, run due timers, check invariants."""
        readers = [self.program.stderr]
        writers = []
        if self.device:
            if self.line.may_read(self.now):
                readers.append(self.device.master)
            if self.device.outbox:
                writers.append(self.device.master)
        for companion in self.companions:
            if companion.wants_read(self.now):
                readers.append(companion.sock)
            if companion.outbox:
                writers.append(companion.sock)
        if self.loose:
            timeout = min(timeout, 0.005)
        if self.timers:
            timeout = max(0.0, min(timeout, self.timers[0][0] - time.monotonic()))
        before = time.monotonic()
        readable, writable, _ = select.select(readers, writers, [], timeout)
        self.now = time.monotonic()
        pause = max(0.0, self.now - before - timeout) + (
            before - self.turn_done if self.turn_done is not None else 0.0)
        if pause > PAUSE:
            self.pauses.append((self.now, pause))
            while self.pauses and self.now - self.pauses[0][0] > PAUSES_KEPT:
                self.pauses.popleft()
        for r in readable:
            if r is self.program.stderr:
                self.read_stderr()
            elif self.device and r == self.device.master:
                self.read_line()
            else:
                companion = next((c for c in self.companions if c.sock is r), None)
                if companion:
                    self.read_companion(companion)
        for w in writable:
            if self.device and w == self.device.master:
                self.write_line()
            else:
                companion = next((c for c in self.companions if c.sock is w), None)
                if companion:
                    companion.flush()
        while self.timers and self.timers[0][0] <= self.now:
            _, _, action = heapq.heappop(self.timers)
            action()
        if self.loose:
            self.watch_loose_contact()
        if self.closing:
            self.watch_closing()
        for companion in self.companions:
            companion.run_plan(self.now)
        self.check_invariants()
        self.turn_done = time.monotonic()

    # ---- the program's standard error ----

    def read_stderr(self):
        for line in self.program.read_lines():
            self.on_stderr_line(line)

    def on_stderr_line(self, line):
        what = self.status.read(line, self.now)
        if what == "bad":
            self.inbound.bad_report(self.now)
        elif what == "rest dropped":
            self.rest_dropped(*self.status.rest_dropped(line))
        elif what == "link":
            named = self.by_port.get(self.status.connected_port())
            if named and named.taken_at is None and named.left_at is None:
                if named is self.newcomer:
                    self.silent_newcomer_taken(named)
                named.taken_at = self.now
        if what:
            self.log(line.decode(errors="replace"))

    def rest_dropped(self, port, told):
        """The program told that what a companion's ended connection left for the line was more
        than may wait there, and dropped `told` bytes of its payloads."""
        companion = self.by_port.get(port)
        if companion is None:
            raise Violation(Invariant.NOTHING_LOST, f"the program told of {told} bytes dropped of "
                            f"a connection from port {port}, which no companion had")
        received = (companion.received_at_end if companion.ended_at is not None
                    else companion.received_by_program())
        self.inbound.rest_dropped(companion.number, told, received)
        self.log(f"companion {companion.number}: {told} bytes of its rest told dropped")

    # ---- the serial line ----

    def read_line(self):
        data = self.device.read(self.line.read_size(self.now))
        if data:
            self.bytes_from_line += len(data)
            self.inbound.line_received(self.device.index, data, self.now)
        return bool(data)

    def write_line(self):
        data = self.device.write()
        if data:
            self.bytes_to_line += len(data)
            served = self.current.number if self.serving(self.current) else None
            self.outbound.written(self.device.index, data, served)

    def drain_line(self):
        """Takes what the program wrote before the line goes or hangs up."""
        while self.read_line():
            pass

    def hold_line(self, seconds, rate=0):
        """For `seconds` the line is read at `rate` bytes a second only, or not at all."""
        if self.line.rate() is None:
            self.inbound.line_stalled()
        self.line.hold(self.now + seconds, rate)
        self.after(seconds, lambda: self.line.release(self.now))

    # ---- the device ----

    def device_event(self, why):
        """Anything that may lose what is on its way to or from the line."""
        self.device_changed_at = self.now
        self.status.device_event(self.now)
        self.inbound.device_changed()
        self.log(why)

    def device_back(self):
        if self.device is not None:
            return
        device = Device(len(self.devices))
        self.devices.append(device)
        self.outbound.device_added(device.index)
        self.device = device
        self.program.link_com(device.path)
        self.device_changed_at = self.now
        self.status.device_event(self.now)
        self.log(f"device {device.index} at {device.path}")

    def drop_device(self, back_after):
        """The device drops out (the line hangs up, its node goes) and comes back later as
        another device under the same COM number."""
        device = self.device
        if device is None:
            return
        self.program.link_com(None)
        self.drain_line()
        self.inbound.line_gone(device.index, self.now)
        self.outbound.device_gone(device.index)
        device.close()
        self.device = None
        self.counts["device drop-outs"] += 1
        self.device_event("the device dropped out")
        self.after(back_after, self.device_back)

    def hang_up(self, device):
        """Hangs the line up. What the program wrote before may still be on its way through the
        pseudo-terminal then: a payload may be cut anywhere from what was read before to what has
        come a moment after."""
        self.drain_line()
        device.hang_up()
        self.inbound.line_hanging_up(device.index)
        self.outbound.hung_up(device.index)
        self.device_event("the line hung up")
        time.sleep(HANG_UP_SETTLE)
        self.drain_line()
        self.inbound.line_hung_up(device.index)

    def start_loose_contact(self, seconds):
        self.hang_up(self.device)
        self.loose = LooseContact(self.device, self.now + seconds, self.now,
                                  self.program.descriptors_on(self.device))

    def watch_loose_contact(self):
        loose = self.loose
        if loose.device is not self.device or self.now >= loose.until:
            self.loose = None
            seconds = self.now - loose.started
            bound = 2 + seconds / self.constants["retry_interval"] * 2
            self.checks["reopen spacing"] += 1
            self.counts["opens of a device that hangs up"] += loose.opens
            if loose.opens > bound:
                raise Violation(Invariant.RESOURCES, f"the program opened a device that hangs up "
                                f"at once {loose.opens} times in {seconds:.1f} s: a reopen storm")
            # A pseudo-terminal hung up no longer passes what is written to it on to the reader:
            # the device is replaced, as one would unplug a faulty adapter.
            if loose.device is self.device:
                self.drop_device(0)
            return
        held = self.program.descriptors_on(loose.device)
        loose.hung &= held
        if held - loose.hung:
            loose.hung |= held
            self.hang_up(loose.device)
            loose.opens += 1

    def port_open(self):
        """The program holds the current device open and says so, and the line is sound."""
        if self.device is None or self.loose is not None or not self.status.port_open():
            return False
        device, when, held = self.holding
        if device is not self.device or self.now - when > 0.05:
            held = self.program.holds(self.device)
            self.holding = (self.device, self.now, held)
        return held

    # ---- companions ----

    def connect(self, speak_after=0.0):
        """A new companion. With none served, it is the current one at once and the program
        takes it, silent or not. While one is served, it waits until it speaks as the companion
        (after `speak_after` seconds; None: never, and the program closes it) or the served one's
        connection ends: only then does it take the link."""
        incumbent = self.current if self.taken(self.current) else None
        if incumbent and self.newcomer:
            return None  # one newcomer at a time
        self.companion_count += 1
        try:
            companion = Companion(self.companion_count, self.port)
        except OSError as e:
            self.counts["connections refused"] += 1
            self.log(f"connect refused: {e}")
            return None
        companion.connected_at = self.now
        self.companions.append(companion)
        self.outbound.companion_added(companion.number,
                                      self.device.index if self.device else len(self.devices))
        self.by_port[companion.local_port] = companion
        if incumbent:
            self.newcomer = companion
            self.log(f"companion {companion.number} connected from port {companion.local_port}, "
                     f"waits while companion {incumbent.number} is served"
                     + (f", speaks after {speak_after:.1f} s" if speak_after is not None
                        else ", stays silent"))
            if speak_after is not None:
                self.after(speak_after, lambda: self.speak(companion))
            else:
                self.counts["newcomers that stay silent"] += 1
            return companion
        self.replace_current(companion)
        self.log(f"companion {companion.number} connected from port {companion.local_port}")
        return companion

    def replace_current(self, companion):
        if self.current and self.current.left_at is None and self.current is not companion:
            self.current.plan.clear()  # a replaced companion sends nothing more
            self.current.replaced = True
            self.inbound.connection_replaced(self.current.number, self.now)
        if self.newcomer is companion:
            self.newcomer = None
        self.current = companion

    def speak(self, companion):
        """The companion says what it is: a sound packet. A newcomer that speaks takes the link
        from the companion served; it is the current one from now on."""
        if companion.left_at is not None or companion.spoke_at is not None:
            return
        if companion is self.newcomer or companion is not self.current:
            self.replace_current(companion)
        named = self.by_port.get(self.status.connected_port())
        companion.spoke_at = self.now
        companion.spoke_over = named is not None and named is not companion and \
            named.ended_at is None
        packet = self.inbound.new_packet(self.fresh.randbytes(16), self.event_index)
        wire = Wire().packet(packet)
        self.offer(companion, wire, pieces=[(0, bytes(wire.data))],
                   what=f"companion {companion.number} speaks: packet {packet.seq}")
        self.log(f"companion {companion.number} speaks")
        self.counts["companions that spoke to be taken"] += 1

    def silent_newcomer_taken(self, companion):
        """The program took a newcomer that has not spoken: only when the companion it waited
        behind had left or had stopped reading (dropped as not reading)."""
        incumbent = self.current
        if incumbent and incumbent.left_at is None and not self.slowed(incumbent):
            raise Violation(Invariant.TAKEOVER, f"the program took companion {companion.number}, "
                            f"which had not spoken, {self.now - companion.connected_at:.1f} s "
                            f"after it connected, from companion {incumbent.number}, which was "
                            "served and reading")
        self.replace_current(companion)

    def slowed(self, companion):
        """It stopped reading (or read slowly) lately: the program may have dropped it for that."""
        return self.now - companion.slowed_until < 3 * self.constants["stall_timeout"]

    def connect_if_none(self):
        if self.current and self.current.left_at is None:
            return
        if self.newcomer and self.newcomer.left_at is None:
            return  # it waited behind the one that left: the program takes it, silent
        self.connect()

    def taken(self, companion):
        """The program has taken this companion, the newest, and it has not gone."""
        return (companion is not None and companion is self.current and companion.left_at is None
                and companion.taken_at is not None)

    def serving(self, companion):
        """Taken, and the device is open: what the companion sends now reaches the line, and
        bytes from the line reach it."""
        return self.taken(companion) and self.port_open()

    def close_companion(self, companion, reset):
        """A reset ends the connection at once; after a close, what was sent and the FIN still
        travel, and the connection ends for the program when its system has taken the FIN."""
        self.leave(companion)
        if reset:
            received = companion.received_by_program()
            companion.close(reset=True)
            self.ended(companion, received, "companion reset")
        else:
            companion.shut_down()
            self.closing.append(companion)

    def watch_closing(self):
        for companion in list(self.closing):
            while companion.read(self.now):
                pass  # what the program still sends goes nowhere
            if companion.fin_taken() or self.now - companion.left_at > CLOSING_LIMIT:
                self.closing.remove(companion)
                received = companion.received_by_program()
                companion.close(reset=False)
                self.ended(companion, received, "companion closed")

    def leave(self, companion):
        """The companion is no longer used: nothing more goes to it or is expected from it."""
        companion.left_at = self.now
        if companion is self.newcomer:
            self.newcomer = None
        self.companions.remove(companion)
        self.outbound.companion_gone(companion.number)

    def ended(self, companion, received, how):
        companion.ended_at = self.now
        companion.received_at_end = received
        self.inbound.connection_ended(companion.number, received, companion.handed, how)
        self.log(f"companion {companion.number}: {how}, {received} bytes received by the program")

    def read_companion(self, companion):
        data = companion.read(self.now)
        if data is None:
            return
        if not data:
            self.program_dropped(companion)
            return
        self.frame_bytes += len(data)
        self.outbound.frames_received(companion.number, data)

    def program_dropped(self, companion):
        """The program closed the connection. Fine when a newer companion replaced it, when it had
        stopped reading for a while, or before the program was seen to serve it (a restart of
        listening drops a connection still waiting to be accepted)."""
        while (data := companion.read(self.now)):
            self.outbound.frames_received(companion.number, data)
        received = companion.received_by_program()
        companion.close(reset=False)
        self.counts["companions dropped by the program"] += 1
        if companion.taken_at is not None and companion is self.current and not (
                companion.replaced or self.slowed(companion)):
            if self.newcomer:
                raise Violation(Invariant.TAKEOVER, f"the program dropped companion "
                                f"{companion.number}, served and reading, while companion "
                                f"{self.newcomer.number} waited without having spoken")
            raise Violation(Invariant.COMPANION_KEPT,
                            f"the program dropped companion {companion.number} for no reason"
                            + self.drop_circumstances())
        if companion.taken_at is None and companion.spoke_at is not None and \
                companion.spoke_over and not self.spoke_late(companion):
            raise Violation(Invariant.TAKEOVER, f"the program closed companion {companion.number} "
                            f"{self.now - companion.spoke_at:.1f} s after it spoke as the "
                            "companion, without taking it")
        if companion.taken_at is None and companion.spoke_at is None:
            self.counts["silent newcomers closed by the program"] += 1
        self.leave(companion)
        self.ended(companion, received, "dropped by the program"
                   + (" for a newer one" if companion.replaced else ""))
        if companion is self.current:
            self.after(0.5, self.connect_if_none)

    def drop_circumstances(self):
        """For the record, not as an excuse: what the program said of the link (its status line
        may come a moment after the close), and the harness's longest pause of late, in which its
        companions read nothing."""
        deadline = time.monotonic() + 0.5
        while self.status.link.word == b"CONNECT" and time.monotonic() < deadline:
            if select.select([self.program.stderr], [], [], 0.05)[0]:
                try:
                    self.read_stderr()
                except Violation:
                    pass  # the drop is what is reported
        window = 2 * self.constants["stall_timeout"]
        longest = max((gap for at, gap in self.pauses if self.now - at < window), default=0.0)
        return (f" (link status {self.status.link}: "
                f"{self.status.link.reason.decode(errors='replace')}; the harness's longest "
                f"pause in the last {window:.0f} s: {longest:.1f} s)")

    def spoke_late(self, companion):
        """It spoke so late that the program may have closed it for its silence first."""
        return companion.spoke_at - companion.connected_at > \
            self.constants["max_defer"] - SPEAK_MARGIN

    def check_takeover(self):
        companion = self.current
        if companion and companion.spoke_at is not None and companion.taken_at is None and \
                companion.left_at is None and self.now - companion.spoke_at > TAKE_LIMIT:
            raise Violation(Invariant.TAKEOVER, f"companion {companion.number} spoke as the "
                            f"companion {self.now - companion.spoke_at:.1f} s ago and the program "
                            f"has not taken it (link status {self.status.link})")
        newcomer = self.newcomer
        if companion and newcomer and companion.ended_at is not None and \
                newcomer.left_at is None and newcomer.taken_at is None and \
                self.now - companion.ended_at > TAKE_LIMIT and \
                companion.ended_at - newcomer.connected_at < \
                self.constants["max_defer"] - SPEAK_MARGIN:
            raise Violation(Invariant.TAKEOVER, f"companion {newcomer.number} waited behind "
                            f"companion {companion.number}, whose connection ended "
                            f"{self.now - companion.ended_at:.1f} s ago, and the program has not "
                            f"taken it (link status {self.status.link})")

    def set_reading(self, companion, mode, seconds):
        companion.reading = mode
        companion.slowed_until = float("inf")
        token = companion.reading_token = object()

        def restore():
            if companion.reading_token is token:
                companion.reading = Reading.NORMAL
                companion.slowed_until = self.now
        self.after(seconds, restore)

    def nothing_unread(self, companion):
        """Everything sent before has been taken and dealt with by the program, which is not
        holding back: a small send now reaches it as one arrival."""
        if self.inbound.due or self.inbound.bad_due:
            return False
        return self.all_read(companion)

    def all_read(self, companion):
        """The program has read and decoded all the companion sent: it is not holding back (the
        line read a while) and neither system holds a byte of it. A companion that has gone
        sends nothing more: what the program received of it is decoded once the line reads."""
        since = self.line.read_since()
        if since is None or self.now - since < CAUGHT_UP:
            return False
        if companion.left_at is not None:
            return True
        return (companion.idle() and companion.unsent() == 0
                and devices.program_unread(self.port, companion.local_port) == 0)

    def check_after_bad(self):
        """Sends behind a bad packet that the program has read to the end: what comes next starts
        an arrival of its own."""
        for companion in self.companions + self.closing:
            if self.inbound.follows_bad(companion.number) and self.all_read(companion):
                self.inbound.read_up(companion.number, self.now)
        for number in list(self.inbound.after_bad):
            if not any(c.number == number for c in self.companions + self.closing) \
                    and self.line.read_since() is not None \
                    and self.now - self.line.read_since() >= CAUGHT_UP:
                self.inbound.read_up(number, self.now)

    def offer(self, companion, wire, whole=False, pieces=None, allowance=0.0, what=""):
        """Sends the wire: with `whole`, in one send, and only when nothing is unread before it
        (else nothing is sent and the answer is False); otherwise in `pieces`, (wait, bytes)."""
        if whole and not self.nothing_unread(companion):
            return False
        # Sent before the program read a bad packet to the end, what follows may share its
        # arrival (the oracle allows for that); sent after, it starts one of its own.
        if self.inbound.follows_bad(companion.number) and self.all_read(companion):
            self.inbound.read_up(companion.number, self.now)
        start = companion.offered
        ready = self.serving(companion)
        if whole:
            one_arrival = companion.send_at_once(bytes(wire.data))
        else:
            companion.queue(pieces, self.now)
            one_arrival = False
        # Text carried after the companion's last marker stays in front of the packet that
        # follows it in an arrival of its own where the two make a sound packet together.
        lead = b""
        if one_arrival and companion.after_stray and wire.packets:
            first, first_end, _ = wire.packets[0]
            if first_end == len(protocol.packet(first.payload)) and protocol.is_sound(
                    companion.stray + bytes(wire.data[:first_end - len(protocol.PACKET_MARKER)])):
                lead = companion.stray
        cut_after_stray = companion.after_stray and not one_arrival and wire.packets and \
            not any(end < wire.packets[0][1] for end in wire.bad_ends)
        for i, (packet, end, behind_bad) in enumerate(wire.packets):
            requirement = None
            if behind_bad:
                if one_arrival:
                    self.inbound.forbid([packet])
                else:
                    # Not all of it went at once: a read may end inside it, and the rest is
                    # judged alone.
                    self.inbound.bad_read_may_follow(companion.number)
            elif ready and one_arrival:
                requirement = Requirement.WHOLE
            elif ready and not (companion.after_stray and end == wire.packets[0][1]):
                # Carried stray text and a cut packet behind it are one text to the checksum.
                requirement = Requirement.RUN
            self.inbound.sent(packet, companion.number, start + end, self.now, requirement,
                              self.line.rate() is not None, lead if i == 0 else b"")
            if i == 0 and cut_after_stray:
                # Judged bad, it drops the rest of its arrival.
                self.inbound.bad_read_may_follow(companion.number)
        for end in wire.bad_ends:
            self.inbound.sent_bad(companion.number, start + end, self.now, self.taken(companion),
                                  allowance)
        if cut_after_stray:
            # Cut in two behind stray text, the first packet is one text with it, which its
            # checksum may see: then it is bad, and a report may come, though none is owed.
            self.inbound.sent_bad(companion.number, start + wire.packets[0][1], self.now, False)
        last_end = max([end for _, end, _ in wire.packets] + wire.bad_ends, default=None)
        if last_end is None:
            companion.stray += bytes(wire.data)
        else:
            companion.stray = bytes(wire.data[last_end:])
        companion.after_stray = wire.ends_in_text or (
            companion.after_stray and not wire.packets and not wire.bad_ends)
        self.bytes_sent += len(wire.data)
        self.recent_sends.append(what)
        return True

    # ---- invariants checked all along ----

    def watch_growth(self, limit_kib):
        """From now until `stall_ended`, resident memory grows by at most `limit_kib`."""
        self.growth_from = self.program.resident_kib()
        self.growth_limit = limit_kib

    def stall_ended(self):
        """Checked once more, then no longer: what the program decodes once the line reads again
        is no rest."""
        self.check_growth()
        self.growth_from = None

    def check_growth(self):
        if self.growth_from is None:
            return
        growth = self.program.resident_kib() - self.growth_from
        self.peak_growth_kib = max(self.peak_growth_kib, growth)
        self.checks["memory growth samples"] += 1
        if growth > self.growth_limit:
            raise Violation(Invariant.RESOURCES, f"resident memory grew by {growth / 1024:.1f} "
                            "MiB while companions came and went with the line stalled, though "
                            f"what may wait for the line is bounded (limit "
                            f"{self.growth_limit / 1024:.1f} MiB): rests of ended connections "
                            "kept without bound?")

    def check_invariants(self):
        status = self.program.exit_status()
        if status is not None:
            raise Violation(Invariant.RESOURCES, f"the program died with status {status}")
        if self.now < self.next_sample:
            return
        self.next_sample = self.now + SAMPLE_EVERY
        self.peak_kib = max(self.peak_kib, self.program.peak_kib())
        self.checks["memory samples"] += 1
        if self.peak_kib > MEMORY_BOUND_KIB:
            raise Violation(Invariant.RESOURCES,
                            f"resident memory reached {self.peak_kib / 1024:.0f} MiB")
        self.check_growth()
        for companion in list(self.companions):
            if not companion.wants_read(self.now) and companion.closed_by_program():
                self.program_dropped(companion)
        named = self.by_port.get(self.status.connected_port())
        holds = self.device is not None and self.program.holds(self.device)
        self.status.check(self.now, named.ended_at if named else None, holds,
                          self.device_changed_at)
        self.check_takeover()
        self.check_after_bad()
        self.inbound.check_due(self.now, self.line.read_since())

    # ---- quiet points ----

    def wait_quiet(self):
        """No more events: what is pending settles, then within 10 s a fresh packet reaches the
        line and a fresh burst the companion, and nothing owed is missing."""
        self.event_kind = "the quiet after it"
        while self.timers or self.loose:
            self.step(0.05)
        if self.device is None:
            self.device_back()
        self.line.release(self.now, everything=True)
        for companion in self.companions:
            companion.reading = Reading.NORMAL
        start = self.now
        first_fresh = self.inbound.next_seq
        fresh = None          # (companion, device, first, end) of the newest fresh burst
        seen_packet = seen_burst = False
        last_try = -1e9
        while not (seen_packet and seen_burst and not self.inbound.bad_due
                   and not self.inbound.overtaken):
            if self.now - start > QUIET_LIMIT:
                owed = ("no fresh packet reached the line" if not seen_packet else
                        "no fresh serial burst reached the companion" if not seen_burst else
                        "a bad packet sent was never reported" if self.inbound.bad_due else
                        "a replaced companion was never dropped")
                raise Violation(Invariant.PROGRESS, f"after {QUIET_LIMIT:.0f} s of quiet, {owed} "
                                f"(link status {self.status.link}, serial status "
                                f"{self.status.serial})")
            if self.now - last_try >= 0.5:
                last_try = self.now
                if not self.current or self.current.left_at is not None:
                    self.connect_if_none()
                elif self.current.taken_at is None and self.current.spoke_at is None and \
                        self.now - self.current.connected_at > 1.0:
                    # Not taken while silent: a companion the program still served when it
                    # connected. Speaking takes the link.
                    self.speak(self.current)
                else:
                    device = self.device
                    first = len(self.outbound.devices[device.index].written) + len(device.outbox)
                    device.outbox += self.fresh.randbytes(16)
                    fresh = (self.current.number, device.index, first, first + 16)
                    if self.serving(self.current) and not seen_packet:
                        self.events.fresh_packet(self.current, self.fresh)
            self.step(0.05)
            seen_packet = self.inbound.last_delivered >= first_fresh
            seen_burst = bool(fresh) and fresh[0] == self.current.number and \
                self.outbound.seen(*fresh)
        owed = self.inbound.owed()
        if owed:
            raise Violation(owed[1], owed[0])
        owed = self.outbound.owed()
        if owed:
            raise Violation(Invariant.SERIAL, owed)
        self.quiet_points += 1
        self.checks["liveness after quiet"] += 1
        self.log(f"quiet point passed in {self.now - start:.1f} s")

    # ---- the whole run ----

    def run(self):
        self.program.make_prefix()
        self.device_back()
        self.program.start()
        try:
            self.program.wait_started(self.on_stderr_line)
        except StartError as e:
            raise Violation(Invariant.RESOURCES, str(e)) from None
        self.now = self.start = time.monotonic()
        while self.status.link.word is None or self.status.serial.word is None:
            if self.now - self.start > 5:
                raise Violation(Invariant.STATUS, "the program wrote no status lines for the "
                                "link and the serial port")
            self.step(0.05)
        self.connect()
        plan = schedule.draw(self.options)
        paused = 0.0
        next_quiet = QUIET_EVERY
        for index, (t, kind) in enumerate(plan):
            while True:
                clock = self.now - self.start - paused
                if clock >= next_quiet:
                    began = self.now
                    self.wait_quiet()
                    paused += self.now - began
                    next_quiet += QUIET_EVERY
                    continue
                if clock >= t:
                    break
                self.step(min(0.05, t - clock))
            self.run_event(index, kind)
            self.step(0)
        self.event_index = len(plan) - 1
        self.wait_quiet()
        self.stop_program()

    def run_event(self, index, kind, tries=0):
        self.event_index, self.event_kind = index, kind
        rng = random.Random(f"{self.seed}-{index}")
        if self.churning or self.events.run_kind(kind, rng) is False:
            if self.options.script and tries < SCRIPT_TRIES:
                # A scripted event is there for a fault it must meet: one that cannot happen
                # yet (on a loaded machine, what was sent before is not all read) comes a moment
                # later instead of not at all.
                self.after(SCRIPT_RETRY, lambda: self.run_event(index, kind, tries + 1))
                return
            self.skipped[kind] += 1
        else:
            self.counts[kind] += 1
            self.log(kind)

    def stop_program(self):
        self.event_kind = "SIGTERM"
        self.peak_kib = max(self.peak_kib, self.program.peak_kib())
        status = self.program.terminate()
        if status is None:
            raise Violation(Invariant.RESOURCES, "SIGTERM did not end the program within 5 s")
        if status != 0:
            raise Violation(Invariant.RESOURCES, f"SIGTERM ended the program with status {status}")
        self.checks["SIGTERM ends with 0"] += 1

    def cleanup(self):
        self.program.kill()
        for companion in self.companions + self.closing:
            companion.sock.close()
        if self.device:
            self.device.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def summary(self, failure, out=sys.stdout):
        def say(text):
            print(text, file=out)
        say(f"chaos: seed {self.seed}, program {' '.join(self.options.command)}")
        elapsed = time.monotonic() - self.start
        say(f"ran {elapsed:.1f} s: schedule of {self.schedule_seconds:.0f} s, "
            f"{self.quiet_points} quiet point(s), {len(self.devices)} device(s), "
            f"{self.companion_count} companion(s)")
        say("events and outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(self.counts.items())))
        if self.skipped:
            say("skipped (not ready, or already under way): "
                + ", ".join(f"{k} {v}" for k, v in sorted(self.skipped.items())))
        say(f"companion -> line: {self.bytes_sent} bytes sent, {self.bytes_from_line} "
            f"delivered; {self.inbound.next_seq - 1} packets, {self.inbound.required_count} owed")
        say(f"line -> companion: {self.bytes_to_line} bytes written to the line, "
            f"{self.frame_bytes} bytes of frames received")
        say("invariant checks: " + ", ".join(f"{k} {v}" for k, v in sorted(self.checks.items())))
        say(f"status lines read: {self.status.lines}")
        say(f"peak resident memory (VmHWM): {self.peak_kib / 1024:.1f} MiB (this run itself: "
            f"{resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB)"
            + (f"; most growth while companions churned over a stalled line: "
               f"{self.peak_growth_kib / 1024:.1f} MiB" if self.checks["memory growth samples"]
               else ""))
        if failure:
            say(f"FAILED at event #{self.event_index} ({self.event_kind}), "
                f"{elapsed:.1f} s in: {failure}")
            say(f"  the rule: {failure.invariant.value}")
            say(f"  the companion's last sends: {'; '.join(self.recent_sends)}")
            say(f"replay: bench/chaos --seed {self.seed} --events {self.event_index}"
                f" --seconds {self.schedule_seconds:g}")
        else:
            say("PASSED: every invariant held")


def execute(options, constants, out=sys.stdout):
    """Runs once; the Violation, or None when every invariant held."""
    run = Run(options, constants)
    failure = None
    try:
        run.run()
    except Violation as e:
        failure = e
    finally:
        run.cleanup()
    run.summary(failure, out)
    return failure
