#pragma once

#include <QMutex>

// State shared between threads is marked with the mutex that guards it, so that clang's
// -Wthread-safety checks every access (the clang build of fuzz/run compiles the program with it).
// Other compilers see plain code.

#if defined(__clang__)
#define QM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QM_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QM_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QM_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QM_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) QM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QM_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

namespace quillmere {

// A mutex the thread-safety analysis knows.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    QMutex mutex_;
};

// Holds the mutex for the rest of the scope.
class SCOPED_CAPABILITY Locked {
  public:
    explicit Locked(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() RELEASE() { mutex_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

  private:
    Mutex& mutex_;
};

}  // namespace quillmere
