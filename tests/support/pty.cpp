#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>

namespace quillmere::test {

Pty::Pty(bool nonBlockingMaster) {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0) {
        master_ = slave_ = -1;
        return;
    }
    // Not inherited by the program under test: a master held open there would keep the line up
    // after closeMaster().
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    if (const char* name = ttyname(slave_)) path_ = QString::fromLocal8Bit(name);
    if (nonBlockingMaster) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    closeMaster();
    if (numberKeeper_ >= 0) ::close(numberKeeper_);
}

bool Pty::write(QByteArrayView bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;  // nobody drains the line
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

QByteArray Pty::read(qsizetype count, std::chrono::milliseconds timeout) {
    QByteArray got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{master_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(p.revents & POLLIN)) break;
        const size_t want =
            size_t(std::min<qsizetype>(qsizetype(sizeof buffer), count - got.size()));
        const ssize_t n = ::read(master_, buffer, want);
        if (n > 0) {
            got.append(buffer, n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

int Pty::waitingAtSlave() const {
    int count = 0;
    if (slave_ < 0 || ::ioctl(slave_, TIOCINQ, &count) != 0) return -1;
    return count;
}

void Pty::closeMaster() {
    if (master_ < 0) return;
    // The device is gone once the master closes, but while a slave descriptor stays open its
    // number is not handed to the next pseudo-terminal: a program under test that still retries
    // this path must not find another test's line under it (and lock it) before this one ends.
    numberKeeper_ = slave_ >= 0 ? slave_
                                : ::open(path_.toLocal8Bit().constData(),
                                         O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    slave_ = -1;
    ::close(master_);
    master_ = -1;
}

void Pty::closeSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

bool Pty::hangUp() const {
    // Through a descriptor of its own: the hang-up also ends the one it was made with.
    const int fd =
        ::open(path_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = ::ioctl(fd, TIOCVHANGUP) == 0;
    ::close(fd);
    return done;
}

bool Pty::linkAsCom(const QString& prefix, int number) const {
    if (path_.isEmpty()) return false;
    const QString dir = prefix + QStringLiteral("/dosdevices");
    if (!QDir().mkpath(dir)) return false;
    const QString link = dir + QStringLiteral("/com%1").arg(number);
    QFile::remove(link);
    return QFile::link(path_, link);
}

}  // namespace quillmere::test
