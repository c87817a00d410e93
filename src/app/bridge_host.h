#pragma once

#include <QObject>

#include "bridge/bridge.h"
#include "host/service_manager.h"
#include "host/single_instance.h"
#include "wire/byte_size.h"

namespace quillmere {

// What the program does around its bridge, with or without a window: it answers later starts,
// `quillmere --status` and `quillmere --trace`, records the traffic from start-up when
// QUILLMERE_TRACE names a file, and keeps the service manager informed (readiness, the two status
// words as its status, stopping).
class BridgeHost : public QObject {
    Q_OBJECT
  public:
    BridgeHost(Bridge& bridge, SingleInstance& instance, SingleInstance::Claim claim);

    // Start-up is done: the port opened or failed, listening began or said why it could not.
    void started();
    // The program is ending.
    void ending();

    // The largest trace file, from QUILLMERE_TRACE_MAX_BYTES (10M is 10 MiB), else the trace's
    // default; with the reason when the variable is set to a text that is no size, in which case
    // the program refuses to start (runProgram) and the default stands only for the record.
    static ByteSize maxTraceFileBytes();

  private:
    void showStatus();

    Bridge& bridge_;
    ServiceManager service_;
};

}  // namespace quillmere
