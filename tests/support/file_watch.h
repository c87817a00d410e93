#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace quillmere::test {

// Reports what happens to a file or in a folder (inotify). The system merges like reports that
// follow each other unread into one, so read it between events that must count apart.
class FileWatch {
  public:
    // `events`: the inotify mask, e.g. IN_OPEN, or IN_CREATE | IN_DELETE for a folder's entries.
    FileWatch(const QString& path, std::uint32_t events);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // The reports since the last call: for each, the name of the folder's entry it concerns
    // (empty for the watched file itself).
    QList<QByteArray> take();

  private:
    int fd_;
};

}  // namespace quillmere::test
