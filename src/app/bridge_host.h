#pragma once

#include <QObject>

#include "app/environment.h"
#include "bridge/bridge.h"
#include "host/service_manager.h"
#include "host/single_instance.h"

namespace quillmere {

// What the program does around its bridge, with or without a window: it answers later starts,
// `quillmere --status` and `quillmere --trace`, records the traffic from start-up when
// QUILLMERE_TRACE names a file, and keeps the service manager informed (readiness, the two status
// words as its status, stopping).
class BridgeHost : public QObject {
    Q_OBJECT
  public:
    BridgeHost(Bridge& bridge, SingleInstance& instance, SingleInstance::Claim claim,
               const TraceSettings& trace);

    // Start-up is done: the port opened or failed, listening began or said why it could not.
    void started();
    // The program is ending.
    void ending();

  private:
    void showStatus();

    Bridge& bridge_;
    ServiceManager service_;
};

}  // namespace quillmere
