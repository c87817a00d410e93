#pragma once

#include <QObject>

namespace quillmere {

// Turns the system's requests to end the program (SIGTERM, SIGINT, SIGHUP; the desktop session
// ending) into one signal delivered on the event loop.
class TerminationRequests : public QObject {
    Q_OBJECT
  public:
    explicit TerminationRequests(QObject* parent = nullptr);
    ~TerminationRequests() override;

  signals:
    void requested();
};

}  // namespace quillmere
