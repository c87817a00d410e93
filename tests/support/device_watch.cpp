/*
 * Linux test probes. OpenCounter tallies IN_OPEN events on one path through a nonblocking inotify
 * descriptor. listeningPorts finds a process's listening TCP ports by matching the socket inodes
 * in /proc/<pid>/fd against /proc/net/tcp and tcp6.
 */
#include "support/device_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <climits>

namespace quillmere::test {

OpenCounter::OpenCounter(const QString& path) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // If either call fails, fd_ or watch_ stays negative, and isWatching reports whether the watch
    // exists.
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, path.toLocal8Bit().constData(), IN_OPEN);
}

OpenCounter::~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
}

int OpenCounter::opens() {
    // Room for 16 events with names of the longest length; alignas keeps the event casts aligned.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // The descriptor is nonblocking, so read fails once the queue is empty, which ends the
        // drain.
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++opens_;
            // Each record is the fixed header followed by len name bytes.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    // opens_ accumulates across calls, so the count runs from construction and not from the last
    // call.
    return opens_;
}

QList<quint16> listeningPorts(qint64 pid) {
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        // A socket descriptor links to 'socket:[12345]'; mid(8) and chopped(1) leave '12345'.
        if (target.startsWith(QLatin1String("socket:[")))
            inodes.insert(target.mid(8).chopped(1).toLatin1());
    }
    QList<quint16> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine();  // the heading
        while (!file.atEnd()) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // Field 3 is the state, where 0A means listening, and field 9 is the inode.
            if (fields.size() < 10 || fields[3] != "0A" || !inodes.contains(fields[9])) continue;
            // local_address is hex 'IP:PORT': '0100007F:4F48' gives port 0x4F48 = 20296.
            ports.append(quint16(fields[1].split(':').last().toUInt(nullptr, 16)));
        }
    }
    return ports;
}

}  // namespace quillmere::test
