/*
 * Checks a condition repeatedly, pumping the calling thread's Qt events in slices of at most 10 ms
 * between checks.
 */
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace quillmere::test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Checked once more after expiry, so events handled in the last slice can still make the
        // result true.
        if (timer.hasExpired(timeout.count())) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace quillmere::test
