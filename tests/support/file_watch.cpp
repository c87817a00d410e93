/*
 * Wraps an inotify descriptor that watches one path for the given events. take drains every queued
 * report without blocking and returns the entry name of each one, skipping IN_IGNORED.
 */
#include "support/file_watch.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace quillmere::test {

FileWatch::FileWatch(const QString& path, std::uint32_t events)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // A failed watch is recorded as a test failure without stopping the test, and take then
    // reports nothing.
    EXPECT_GE(::inotify_add_watch(fd_, path.toLocal8Bit().constData(), events), 0);
}

FileWatch::~FileWatch() {
    ::close(fd_);
}

QList<QByteArray> FileWatch::take() {
    QList<QByteArray> reports;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_IGNORED) == 0)
                reports.append(QByteArray(event->len ? event->name : ""));
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return reports;
}

}  // namespace quillmere::test
