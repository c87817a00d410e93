"""The harness judged. First its oracles on cases built by hand, then whole runs against the
stand-in bridge: once sound, which must pass, and once with each planted fault, which must fail
under the rule that fault breaks. An oracle that cannot fail proves nothing."""

import argparse
import collections
import io
import multiprocessing
import random
import sys
import time
import traceback

from . import standin
from .inbound import InboundOracle, Requirement
from .outbound import OutboundOracle
from .program import die_with_parent
from .rules import Invariant, Violation
from .run import execute

EXPECTED = {
    "drop": Invariant.DELIVERY,
    "stray": Invariant.LINE,
    "own first": Invariant.LINE,
    "complete on close": Invariant.LINE,
    "cut marker": Invariant.BAD_REPORTS,
    "reorder": Invariant.LINE,
    "stall": Invariant.PROGRESS,
    "dead link": Invariant.STATUS,
    "lose on close": Invariant.NOTHING_LOST,
    "serial gap": Invariant.SERIAL,
    "old takeover": Invariant.TAKEOVER,
    "never takes": Invariant.TAKEOVER,
    "waits on": Invariant.TAKEOVER,
    "after bad": Invariant.BAD_REPORTS,
    "keeps rests": Invariant.RESOURCES,
    "drops rests untold": Invariant.NOTHING_LOST,
}
SEED = 1
# Every fault above is met in one schedule: packets whole and cut, stray text and the packets
# behind it, bursts, a bad packet, stray text that makes one sound packet with the packet behind
# it, a companion that resets the link while the line is behind and stays away for a while, one
# that closes before the last byte of its last marker has left, and packets cut inside their
# frame header, checksum and marker, and a newer companion that connects while one is served,
# stays silent for seconds (the served one keeps the link), then sends a packet and takes over;
# then a bad packet and two sound ones, sent in two pieces cut inside the first sound one; last, a
# newer companion that stays silent while the served one closes.
SCRIPT = ((0.3, "packets"), (0.5, "packets"), (0.7, "burst"), (0.9, "packets"),
          (1.1, "stray text"), (1.5, "packets"), (1.7, "burst"), (1.9, "packets"),
          (2.1, "bad packet"), (2.3, "burst"), (2.5, "burst"), (2.7, "large sum after stray text"),
          (3.2, "burst"), (3.5, "packets"), (3.8, "reset while behind"), (8.0, "packets"),
          (8.5, "burst"), (9.0, "packets"), (9.3, "close cutting a packet"), (11.5, "packets"),
          (12.0, "burst"), (12.3, "packets cut at their seams"), (13.0, "packets"),
          (13.5, "burst"), (14.0, "companion replace after silence"), (14.5, "packets"),
          (15.0, "burst"), (15.5, "packets"), (19.0, "packets"), (19.5, "burst"),
          (20.0, "packets cut behind a bad one"), (21.0, "packets"),
          (22.0, "companion replace then leave"), (25.0, "packets"), (25.5, "burst"))
# Companions churning over a stalled line, in a schedule of their own (it sends megabytes through
# the stand-in, which only these runs need): the sound stand-in, and the faults of the rests.
# What may wait for the line is made small here, for both sides, to keep the runs short.
CHURNING = "churning"
CHURN_SCRIPT = ((0.3, "packets"), (0.5, "burst"), (0.8, "churn while stalled"), (18.0, "packets"),
                (18.5, "burst"), (19.0, "packets"))
CHURN_FAULTS = ("keeps rests", "drops rests untold")  # judged after the others
CHURN_WAITING_RESTS = 2 << 20
# The sound stand-in must meet this on the way: a sound packet, cut behind a bad one's arrival,
# judged bad.
CUT_BEHIND_BAD = "reports of a packet cut behind a bad one 1"
# With companions churning, it must have told of a rest dropped.
CHURN_MET = "payload bytes told dropped"


def run_once(fault, constants):
    """(fault, the Violation's invariant name or None, its text, the run's summary)."""
    command = [sys.executable, standin.__file__]
    script = SCRIPT
    if fault == CHURNING or fault in CHURN_FAULTS:
        script = CHURN_SCRIPT
        constants = dict(constants, waiting_rests=CHURN_WAITING_RESTS)
        command += ["--waiting-rests", str(CHURN_WAITING_RESTS)]
    if fault in standin.FAULTS:
        command += ["--fault", fault]
    options = argparse.Namespace(seed=SEED, seconds=script[-1][0], events=None, without=[],
                                 command=command, verbose=False, script=script)
    for _ in range(3):
        out = io.StringIO()
        failure = execute(options, constants, out)
        # Side by side, another run's companion may have taken the port just picked for this
        # one before the stand-in could listen on it: then it starts again on another.
        if not (failure and failure.invariant is Invariant.RESOURCES
                and failure.text.startswith("the program did not start")):
            break
    return (fault, failure.invariant.name if failure else None, failure.text if failure else "",
            out.getvalue())


def run_all(faults, constants):
    """Runs them side by side, each in a process of its own; ended from outside, it ends them."""
    context = multiprocessing.get_context("fork")
    results = context.SimpleQueue()

    def work(fault):
        die_with_parent()
        try:
            results.put(run_once(fault, constants))
        except Exception:  # a fault of the harness itself: shown, not waited for
            results.put((fault, "CRASH", traceback.format_exc(limit=-3), ""))

    workers = [context.Process(target=work, args=(fault,)) for fault in faults]
    for worker in workers:
        worker.start()
    try:
        return sorted((results.get() for _ in workers), key=lambda r: faults.index(r[0]))
    finally:
        for worker in workers:
            if worker.is_alive():
                worker.terminate()
            worker.join()


def oracle_cases():
    """[(case, error)] for every hand-made case the oracles judge wrongly."""
    errors = []

    def case(name, should_fail, steps):
        counts = collections.Counter()
        try:
            steps(counts)
        except Violation as e:
            if not should_fail:
                errors.append((name, f"flagged: {e}"))
            return
        if should_fail:
            errors.append((name, "not flagged"))

    def serial(devices, received):
        """`devices`: [(bytes written, hang-up offsets, gone)]; `received`: the runs of
        (device, first, end) one companion receives, in order."""
        def steps(counts):
            oracle = OutboundOracle(counts, counts)
            for index, (written, cuts, gone) in enumerate(devices):
                oracle.device_added(index)
                at = 0
                for cut in cuts:
                    oracle.written(index, written[at:cut])
                    oracle.hung_up(index)
                    at = cut
                oracle.written(index, written[at:])
                if gone:
                    oracle.device_gone(index)
            oracle.companion_added(1, 0)
            for index, first, end in received:
                oracle.frames_received(1, b"\xdd\xfeQELSA\x01\xfe\xde" + b"".join(
                    b"[%d]" % b for b in devices[index][0][first:end]))
            oracle.companion_gone(1)
        return steps

    rng = random.Random(7)
    a, b = rng.randbytes(4000), rng.randbytes(3000)
    # The last bytes read before a hang-up, then the next device from its start: the line hung
    # up at every open, bytes written meanwhile were never read, and the device that followed had
    # the same pty number.
    case("the bytes before a hang-up, then the next device", False,
         serial([(a, [2213], True), (b, [], False)], [(0, 2209, 2213), (1, 0, 3000)]))
    case("a run, then the next device after it went", False,
         serial([(a, [], True), (b, [], False)], [(0, 0, 1500), (1, 0, 40)]))
    case("a gap where nothing hung up", True,
         serial([(a, [], False)], [(0, 0, 1000), (0, 1200, 2000)]))
    case("a byte left out", True, serial([(a, [], False)], [(0, 0, 700), (0, 701, 900)]))
    case("bytes of an earlier device after a later one", True,
         serial([(a, [], True), (b, [], False)], [(1, 0, 100), (0, 100, 200)]))

    def line(texts):
        """The line receives the texts, each a payload of packets 1-3 sent, or other bytes;
        None hangs the line up, a pair (packet, k) is the first k bytes of a payload."""
        def steps(counts):
            oracle = InboundOracle(counts, counts, random.Random(1))
            packets = [oracle.new_packet(rng.randbytes(50), 0) for _ in range(3)]
            for text in texts:
                if text is None:
                    oracle.line_hanging_up(0)
                    oracle.line_hung_up(0)
                    continue
                if isinstance(text, tuple):
                    text = packets[text[0] - 1].payload[:text[1]]
                elif isinstance(text, int):
                    text = packets[text - 1].payload
                oracle.line_received(0, text, 0.0)
            oracle.line_gone(0, 0.0)
        return steps
    case("whole payloads in order", False, line([1, 2, 3]))
    case("stray text before a payload", True, line([1, b"\r\n", 2]))
    case("a payload twice", True, line([1, 2, 2]))
    case("payloads out of order", True, line([2, 1]))
    case("a payload cut where the line hung up", False, line([1, (2, 30), None, 3]))
    case("a payload cut where nothing hung up", True, line([1, (2, 30), 3]))

    def led(texts, lead=b"\n"):
        """As `line`, packet 2 to go to the line with `lead` in front of it; a pair (packet, k)
        is `lead` and the first k bytes of packet 2's payload, or the rest from k on."""
        def steps(counts):
            oracle = InboundOracle(counts, counts, random.Random(1))
            packets = [oracle.new_packet(rng.randbytes(50), 0) for _ in range(3)]
            oracle.sent(packets[1], 1, 100, 0.0, None, False, lead)
            for text in texts:
                if isinstance(text, tuple):
                    k = abs(text[1])
                    payload = packets[text[0] - 1].payload
                    text = lead + payload[:k] if text[1] > 0 else payload[k:]
                elif isinstance(text, int):
                    text = packets[text - 1].payload
                oracle.line_received(0, text, 0.0)
            oracle.line_gone(0, 0.0)
        return steps
    case("carried text in front of the packet it is sound with", False, led([1, b"\n", 2, 3]))
    case("the same, in pieces", False, led([1, (2, 3), (2, -3), 3]))
    case("that packet without the carried text", True, led([1, 2, 3]))
    case("other text in front of that packet", True, led([1, b"\r", 2, 3]))

    def unsent(deliver):
        """A packet whose end never left its companion before the connection ended."""
        def steps(counts):
            oracle = InboundOracle(counts, counts, random.Random(1))
            packets = [oracle.new_packet(rng.randbytes(50), 0) for _ in range(2)]
            oracle.sent(packets[0], 1, 100, 0.0, None, False)
            oracle.sent(packets[1], 1, 200, 0.0, None, False)
            oracle.connection_ended(1, 199, 199, "companion closed")
            for packet in packets[:1 + deliver]:
                oracle.line_received(0, packet.payload, 0.0)
            oracle.line_gone(0, 0.0)
        return steps
    case("a packet sent whole before the close", False, unsent(False))
    case("a packet whose last byte never left, on the line", True, unsent(True))

    def behind_bad(sends, reports):
        """A bad packet sent to companion 1, then `sends`: each a number of sound packets sent,
        or "read" (the program has read all sent before, at that time), or a time a report comes
        at."""
        def steps(counts):
            oracle = InboundOracle(counts, counts, random.Random(1))
            oracle.sent_bad(1, 10, 0.0, True)
            end = 10
            for send in sends:
                if isinstance(send, str):
                    oracle.read_up(1, 0.5)
                    continue
                for _ in range(send):
                    end += 100
                    oracle.sent(oracle.new_packet(rng.randbytes(50), 0), 1, end, 0.0, None, False)
            for at in reports:
                oracle.bad_report(at)
        return steps
    # The bad packet's arrival ends inside the first packet sent behind it: that packet's tail,
    # judged alone, is reported too; a second read inside the next may do the same.
    case("a report for a packet cut behind a bad one's arrival", False,
         behind_bad([2], [0.1, 0.2]))
    case("one for each packet a read may begin in", False, behind_bad([1, 1], [0.1, 0.2, 0.3]))
    case("more reports than packets a read may begin in", True, behind_bad([1], [0.1, 0.2, 0.3]))
    case("a report for packets sent once all before was read", True,
         behind_bad(["read", 2], [0.1, 0.2]))
    case("such a report long after all was read", True, behind_bad([2, "read"], [0.1, 5.0]))
    case("such a report soon after all was read", False, behind_bad([2, "read"], [0.1, 1.0]))

    def told_dropped(told, extra, deliver):
        """Packets 1-3 of companion 1, owed, received before its connection ended; the program
        tells the payload bytes of packets `told` and `extra` more dropped, then the line gets
        the payloads of `deliver`."""
        def steps(counts):
            oracle = InboundOracle(counts, counts, random.Random(1))
            packets = [oracle.new_packet(rng.randbytes(50), 0) for _ in range(3)]
            for i, packet in enumerate(packets):
                oracle.sent(packet, 1, 100 * (i + 1), 0.0, Requirement.RUN, True)
            oracle.connection_ended(1, 300, 300, "companion reset")
            oracle.rest_dropped(1, extra + sum(len(packets[i - 1].payload) for i in told), 300)
            for i in deliver:
                oracle.line_received(0, packets[i - 1].payload, 0.0)
            owed = oracle.owed()
            if owed:
                raise Violation(owed[1], owed[0])
        return steps
    case("the last packets told dropped, the one before them written", False,
         told_dropped([2, 3], 0, [1]))
    case("a packet before the tail told dropped lost untold", True, told_dropped([3], 0, [1]))
    case("a count that is no whole tail of packets", True, told_dropped([3], 5, [1, 2]))
    return errors


def main(constants, verbose=False):
    began = time.monotonic()
    ok = True
    for name, error in oracle_cases():
        print(f"self-test: oracle case '{name}': {error}")
        ok = False
    # The churning runs come after the others: beside them, their megabytes would slow the
    # others' stand-ins, so that pieces meant to arrive apart arrive together.
    plain = [None] + [fault for fault in EXPECTED if fault not in CHURN_FAULTS]
    results = run_all(plain, constants) + run_all([CHURNING, *CHURN_FAULTS], constants)
    for fault, invariant, text, summary in results:
        expected = EXPECTED.get(fault)
        if fault in (None, CHURNING):
            verdict = "passed" if invariant is None else f"FLAGGED under {invariant}: {text}"
            good = invariant is None
            met = CUT_BEHIND_BAD if fault is None else CHURN_MET
            if good and met not in summary:
                verdict, good = f"passed without \"{met}\"", False
            what = "the sound stand-in" + (" with companions churning" if fault else "")
        else:
            good = invariant == expected.name
            verdict = (f"flagged under {invariant}: {text}" if good else
                       "NOT FLAGGED" if invariant is None else
                       f"flagged under {invariant}, not {expected.name}: {text}")
            what = f"fault '{fault}' ({standin.FAULTS[fault]})"
        print(f"self-test: {what}: {verdict}")
        if not good or verbose:
            print("  " + summary.replace("\n", "\n  ").rstrip())
        ok = ok and good
    print(f"self-test {'passed' if ok else 'FAILED'} in {time.monotonic() - began:.0f} s")
    return ok

