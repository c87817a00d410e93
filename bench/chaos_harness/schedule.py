"""Which events come, and when: from the seed alone. Each event then draws its bytes from a
generator of its own, so what happens during the run changes nothing here."""

import random

# Weights: disturbances are rarer than traffic, so that most of the run is spent where the oracles
# know the most. These are the first kinds, in their first order and weights: a seed drawn
# without the later kinds gives the schedule it gave before they came.
KINDS = (("packets", 30), ("stray text", 8), ("bad packet", 5), ("flood", 2), ("backlog", 3),
         ("burst", 30), ("stream", 4), ("line stall", 3), ("companion slow", 3),
         ("companion stall", 3), ("companion close", 1), ("companion reset", 1),
         ("companion replace", 1), ("device drop", 1.5), ("device flap", 0.5),
         ("loose contact", 0.5))
# Kinds that came later: each event is one of them with this chance, drawn from a generator of
# its own so that the kinds above keep their places.
LATER_KINDS = (("large sum after stray text", 3), ("close while behind", 1),
               ("reset while behind", 1), ("replace while behind", 1))
LATER_SHARE = 0.08
# Companions churning over a stalled line last seconds, and other events wait meanwhile: about one
# event in a hundred, drawn from a generator of its own, so that the kinds above keep theirs.
CHURN, CHURN_SHARE = "churn while stalled", 0.01
NAMES = [name for name, _ in KINDS + LATER_KINDS] + [CHURN]


def draw(options):
    """[(seconds into the run, kind)]: the scripted events if there are, else drawn from the
    seed; up to `options.events` when that is given."""
    if options.script:
        events = list(options.script)
    else:
        events = drawn(options.seed, options.seconds, options.without)
    if options.events is not None:
        events = events[:options.events + 1]
    return events


def drawn(seed, seconds, without):
    rng = random.Random(seed)
    later_rng = random.Random(f"{seed}-later kinds")
    churn_rng = random.Random(f"{seed}-churn")
    kinds = [(name, weight) for name, weight in KINDS if name not in without]
    later = [(name, weight) for name, weight in LATER_KINDS if name not in without]
    events = []
    t = 0.3
    while t < seconds:
        kind = rng.choices(*zip(*kinds))[0]
        if later and later_rng.random() < LATER_SHARE:
            kind = later_rng.choices(*zip(*later))[0]
        if CHURN not in without and churn_rng.random() < CHURN_SHARE:
            kind = CHURN
        events.append((t, kind))
        t += min(1.5, rng.expovariate(1 / 0.25))
    return events
