#pragma once

#include <functional>

namespace quillmere {

// The clock of the settle wait: seconds since midnight, read in single precision, and how to pass
// the time between two readings. Tests give their own.
struct WaitClock {
    std::function<float()> secondsSinceMidnight;
    // Called between readings with the seconds still to wait; returns without touching the event
    // loop.
    std::function<void(double remaining)> pause;
};

// The local wall clock, pausing in steps of at most a millisecond so the wait costs no core.
WaitClock systemWaitClock();

// Returns once `seconds` have passed on the clock, or earlier when the clock goes back (midnight).
// Nothing else of the program runs meanwhile.
void waitSeconds(double seconds, const WaitClock& clock = systemWaitClock());

}  // namespace quillmere
