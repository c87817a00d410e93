#pragma once

#include <QMetaObject>
#include <QObject>
#include <cstdint>
#include <utility>

namespace quillmere {

// Counts the replacements of something that events are about (a connection, a listening
// session), so that an event queued for an earlier one is dropped when it is delivered.
class Generation {
  public:
    std::uint64_t current() const { return value_; }
    // The thing was replaced: events queued until now are stale.
    void advance() { ++value_; }
    bool isCurrent(std::uint64_t generation) const { return generation == value_; }

    // Runs `event` on the receiver's thread, through its event loop, unless the generation has
    // advanced by then. The receiver must not outlive this generation.
    template <typename Event>
    void post(QObject* receiver, Event event) const {
        QMetaObject::invokeMethod(
            receiver,
            [this, at = current(), event = std::move(event)]() mutable {
                if (isCurrent(at)) event();
            },
            Qt::QueuedConnection);
    }

  private:
    std::uint64_t value_ = 0;
};

}  // namespace quillmere
