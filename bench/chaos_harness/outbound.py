"""What must come of the bytes written to the line: frames to the companion that carry them.

Rules: what a companion receives is frames (a header, then one group per byte, never an empty
frame); the bytes they carry are runs of what was written to the line, each byte at most once and
in order. A run may stop short only where bytes could be lost: where the line hung up, or where
the device went; the next run starts later in the same device after a hang-up, or in a later
device. Bytes written while the program served the companion and held the device open reach that
companion, unless the device or the companion goes first.
"""

from .protocol import FrameReader, ProtocolError
from .rules import Invariant, Violation

PROBE = 16  # bytes that tell where in what was written a run starts


class DeviceRecord:
    def __init__(self, index):
        self.index = index
        self.written = bytearray()  # every byte that went into the line
        self.cuts = []              # offsets in `written` where the line was hung up
        self.gone = False


class Stream:
    """What one companion received, not yet matched, and where in what was written it stands."""

    def __init__(self, number, device):
        self.number = number
        self.reader = FrameReader()
        self.got = bytearray()
        self.cursor = None          # (device, offset) of the next byte expected
        self.resume = (device, 0)   # (device, offset) from where its next run may start
        self.matched = {}           # device -> the runs [first, end) matched in it


class Burst:
    __slots__ = ("companion", "device", "first", "end")

    def __init__(self, companion, device, first, end):
        self.companion, self.device, self.first, self.end = companion, device, first, end


class OutboundOracle:
    def __init__(self, counts, checks):
        self.counts, self.checks = counts, checks
        self.devices = []
        self.streams = {}
        self.due = []               # bursts owed to a companion, not seen yet

    def device_added(self, index):
        self.devices.append(DeviceRecord(index))

    def written(self, device, data, owed_to=None):
        record = self.devices[device]
        first = len(record.written)
        record.written += data
        if owed_to is not None:
            self.due.append(Burst(owed_to, device, first, len(record.written)))

    def hung_up(self, device):
        self.devices[device].cuts.append(len(self.devices[device].written))
        self.forgive()

    def device_gone(self, device):
        self.devices[device].gone = True
        self.forgive()

    def forgive(self, companion=None):
        self.due = [b for b in self.due if companion is not None and b.companion != companion]

    def companion_added(self, number, device):
        self.streams[number] = Stream(number, device)

    def companion_gone(self, number):
        stream = self.streams.pop(number)
        self.match(stream, final=True)
        self.forgive(number)

    def frames_received(self, number, data):
        stream = self.streams[number]
        try:
            stream.got += stream.reader.feed(data)
        except ProtocolError as e:
            raise Violation(Invariant.SERIAL, f"companion {number} received {e}") from None
        self.match(stream, final=False)

    def frames(self):
        return sum(s.reader.frames for s in self.streams.values())

    # ---- matching ----

    def match(self, stream, final):
        got = stream.got
        while got:
            if stream.cursor is None:
                if len(got) < PROBE and not final:
                    return
                stream.cursor = self.find_start(stream)
                stream.matched.setdefault(stream.cursor[0], []).append([stream.cursor[1]] * 2)
            index, at = stream.cursor
            written = self.devices[index].written
            limit = min(len(got), len(written) - at)
            n = limit if written[at:at + limit] == got[:limit] else next(
                i for i in range(limit) if written[at + i] != got[i])
            stream.matched[index][-1][1] = at + n
            self.checks["serial bytes matched in order"] += n
            del got[:n]
            stream.cursor = (index, at + n)
            if not got:
                break
            stream.resume = self.after_loss(stream, index, at + n)
            stream.cursor = None
        self.confirm(stream)

    def after_loss(self, stream, index, at):
        """Where a run that stopped at `at` of device `index` may go on: after the next hang-up of
        that device, or in a later device."""
        cut = next((c for c in self.devices[index].cuts if c >= at), None)
        if cut is not None:
            return index, cut
        if index + 1 < len(self.devices):
            return index + 1, 0
        raise Violation(Invariant.SERIAL, f"companion {stream.number} received serial bytes with "
                        f"a gap or changed, at byte {at} of device {index}")

    def find_start(self, stream):
        got = stream.got
        first, offset = stream.resume
        probe = bytes(got[:PROBE])
        for record in self.devices[first:]:
            at = record.written.find(probe, offset if record.index == first else 0)
            if at >= 0:
                return record.index, at
        # A short run that stops where bytes were lost (the line hung up, the device went), the
        # rest going on after the loss.
        for k in range(min(len(got), PROBE) - 1, 0, -1):
            head, rest = bytes(got[:k]), bytes(got[k:k + PROBE])
            for record in self.devices[first:]:
                start = offset if record.index == first else 0
                for loss in self.losses(record, start + k):
                    at = record.written.rfind(head, start, loss)
                    if at >= 0 and self.goes_on_after(record, loss, rest):
                        return record.index, at
        raise Violation(Invariant.SERIAL, f"companion {stream.number} received serial bytes never "
                        f"written to the line, or with a gap or out of order: {probe!r}")

    def losses(self, record, start):
        """Offsets from `start` on where bytes of the device could be lost: its hang-ups, and
        its end once a later device came or it went."""
        ends = [c for c in record.cuts if c >= start]
        if record.gone or record.index + 1 < len(self.devices):
            ends.append(len(record.written))
        return ends

    def goes_on_after(self, record, loss, rest):
        """Whether `rest` is written somewhere after the loss."""
        later = [record.written[loss:]] + [r.written for r in self.devices[record.index + 1:]]
        return not rest or any(rest in written for written in later)

    def confirm(self, stream):
        still = []
        for burst in self.due:
            if burst.companion == stream.number and self.seen(burst.companion, burst.device,
                                                              burst.first, burst.end):
                self.checks["serial bursts owed confirmed"] += 1
            else:
                still.append(burst)
        self.due = still

    def seen(self, companion, device, first, end):
        """Whether the companion received bytes [first, end) of the device."""
        stream = self.streams.get(companion)
        runs = stream.matched.get(device, []) if stream else []
        return any(a <= first and end <= b for a, b in runs)

    def owed(self):
        if self.due:
            burst = self.due[0]
            return (f"serial bytes {burst.first}-{burst.end} of device {burst.device}, written "
                    f"while companion {burst.companion} was served, never reached it")
        return None
