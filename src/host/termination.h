#pragma once

#include <QObject>

namespace quillmere {

// Turns the system's requests to end the program (SIGTERM, SIGINT, SIGHUP) into one signal
// delivered on the event loop. The window adds the desktop session's end.
class TerminationRequests : public QObject {
    Q_OBJECT
  public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

  signals:
    void requested();
};

}  // namespace quillmere
