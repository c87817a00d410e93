#pragma once

#include "trace/traffic_trace.h"

namespace quillmere {

// What tests do to a component that the program never does, reached as its friend: the product's
// headers keep these hooks private, so no product code can call them.
struct TestAccess {
    // While held, the trace's writer takes nothing from the queue, as a stalled disk would.
    static void holdTraceWriter(TrafficTrace& trace, bool held) { trace.holdWriter(held); }
    // Returns once the trace's writer has handled everything queued before (unless held).
    static void syncTraceWriter(TrafficTrace& trace) { trace.syncWriter(); }
};

}  // namespace quillmere
