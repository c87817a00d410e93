/*
 * Turns SIGTERM, SIGINT and SIGHUP into requested() on the event loop. The handler writes a byte
 * into one end of a socket pair that the whole process shares, and a notifier on the other end
 * drains it and emits. The destructor puts back the default handlers.
 */
#include "host/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#endif

namespace quillmere {

#ifdef Q_OS_UNIX
namespace {
// A signal handler may only write to a descriptor; the notifier reads it on the event loop.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}
}  // namespace
#endif

TerminationRequests::TerminationRequests(QObject* parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // The pair is made once per process, and later objects reuse it. If it cannot be made, no
    // handler is installed.
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Signals that arrive before the notifier runs are read together, up to 16 bytes at a
        // time, so they may give a single requested().
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], buffer, sizeof buffer);
        emit requested();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

TerminationRequests::~TerminationRequests() {
#ifdef Q_OS_UNIX
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

}  // namespace quillmere
