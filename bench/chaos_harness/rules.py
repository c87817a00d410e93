"""The invariants the run checks, by name; a failure names the one it breaks."""

import enum


class Invariant(enum.Enum):
    LINE = "only whole payloads that were sent sound reach the line, each at most once, in order"
    DELIVERY = "every sound packet received while the port is open reaches the line"
    NOTHING_LOST = ("nothing received is lost because its companion closed or was replaced, "
                    "or because the line was slow")
    BAD_REPORTS = "every bad packet received is reported, and nothing else"
    SERIAL = "serial bytes reach the companion in frames, each byte at most once, in order"
    COMPANION_KEPT = ("a companion is served until it leaves, a newer one comes or it stops "
                      "reading for the program's stall timeout")
    TAKEOVER = ("while a companion is served, a newer one takes the link only once it has sent "
                "a packet, and then within seconds; one still waiting when the served one's "
                "connection ends is taken within seconds, silent or not")
    STATUS = "the status words are true within a second and a half, also while the line is behind"
    PROGRESS = "what is due arrives in time, and after a quiet spell data passes both ways"
    RESOURCES = ("the program lives, holds its memory bounded, does not reopen a failing device "
                 "in a tight loop and ends with 0 on SIGTERM")


class Violation(Exception):
    def __init__(self, invariant, text):
        super().__init__(f"[{invariant.name}] {text}")
        self.invariant = invariant
        self.text = text
