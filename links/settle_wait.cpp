/*
 * Waits a span of wall-clock time: systemWaitClock reads the time of day and sleeps in short
 * steps, and waitSeconds polls any WaitClock until the span is over.
 */
#include "links/settle_wait.h"

#include <QTime>
#include <algorithm>
#include <chrono>
#include <thread>

namespace quillmere {

WaitClock systemWaitClock() {
    return {
        [] { return static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f; },
        [](double remaining) {
            // At most a millisecond per step, and none when nothing or less remains.
            const double step = std::clamp(remaining, 0.0, 0.001);
            std::this_thread::sleep_for(std::chrono::duration<double>(step));
        },
    };
}

void waitSeconds(double seconds, const WaitClock& clock) {
    const float start = clock.secondsSinceMidnight();
    for (;;) {
        const float a = clock.secondsSinceMidnight();
        const float b = clock.secondsSinceMidnight();
        const float elapsed = b - start;
        // A first reading below the start means the clock passed midnight.
        if (a < start || elapsed >= seconds) return;
        clock.pause(seconds - elapsed);
    }
}

}  // namespace quillmere
