#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "bridge/bridge.h"
#include "bridge/device_to_companion.h"
#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "network/admission.h"
#include "network/qt_data_socket.h"
#include "support/wait.h"
#include "trace/traffic_trace.h"

namespace quillmere {

// What tests do to a component that the program never does, reached as its friend: the product's
// headers keep these hooks private, so no product code can call them.
struct TestAccess {
    // While held, the trace's writer takes nothing from the queue, as a stalled disk would.
    static void holdTraceWriter(TrafficTrace& trace, bool held) { trace.holdWriter(held); }
    // Runs the event loop until the trace's writer has handled everything queued before (unless
    // held) and what it sent back has been delivered.
    static void syncTraceWriter(TrafficTrace& trace) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        trace.writer_.post([done](TraceWriter&) { *done = true; });
        test::waitFor([&] { return done->load(); });
        test::waitFor([] { return false; }, std::chrono::milliseconds(1));
    }
    // Runs `call` on the trace's thread, after what was posted before: a call that waits stands
    // for a disk that does not answer.
    static void onTraceWriter(TrafficTrace& trace, std::function<void()> call) {
        trace.writer_.post([call = std::move(call)](TraceWriter&) { call(); });
    }

    // The parts' timers, to be shortened (or lengthened) so that a test need not wait for them.
    static QTimer& settleTimer(DeviceToCompanion& path) { return path.settle_; }
    static QTimer& retryTimer(SerialLink& link) { return link.retry_; }
    static QTimer& editTimer(SerialLink& link) { return link.edits_; }
    static QTimer& watchdogTimer(NetworkLink& link) { return link.watchdog_; }
    static QTimer& handoffTimer(Bridge& bridge) { return bridge.handoff_; }
    static QTimer& stallTimer(QtDataSocket& socket) { return socket.stallCheck_; }

    // The connections that wait behind the companion, not taken yet.
    static std::size_t waitingCount(const Admission& admission) { return admission.waitingCount(); }
};

}  // namespace quillmere
