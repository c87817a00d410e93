#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace quillmere::test {

// Counts the openings of a file (a pseudo-terminal's slave device) by any process, from the moment
// it is made, as the kernel reports them (inotify).
class OpenCounter {
  public:
    explicit OpenCounter(const QString& path);
    ~OpenCounter();
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    bool isWatching() const { return watch_ >= 0; }
    // Openings reported so far.
    int opens();

  private:
    int fd_ = -1;
    int watch_ = -1;
    int opens_ = 0;
};

// The TCP ports a process listens on, as `ss -ltnp` would list them: its socket descriptors
// matched against the system's table of listening sockets.
QList<quint16> listeningPorts(qint64 pid);

}  // namespace quillmere::test
