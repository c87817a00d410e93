#include "host/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QThread>

#include "host/instance_registry.h"

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace quillmere {

namespace {

const char kShowRequest[] = "show\n";
const char kShowAnswer[] = "shown\n";
const char kNoWindowAnswer[] = "no window\n";
const char kStatusRequest[] = "status\n";
const char kTraceRequest[] = "trace ";
// The longest request: a trace request carries a path.
constexpr qint64 kMaxRequestBytes = 8192;

QString lockPath(const QString& prefix) {
    return prefix + QStringLiteral("/quillmere.lock");
}

// Whether the process `pid` runs the program `name`, as the lock file tells of its holder. A
// process of another name has taken the number of a holder that died.
bool runs(qint64 pid, const QString& name) {
#ifdef Q_OS_UNIX
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return false;
#endif
#ifdef Q_OS_LINUX
    QByteArray exe(4096, Qt::Uninitialized);
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    const ssize_t length = ::readlink(link.constData(), exe.data(), size_t(exe.size()));
    if (length < 0) return false;  // gone, or another user's: QLockFile takes it over too
    exe.truncate(length);
    if (exe.endsWith(" (deleted)")) exe.chop(10);  // replaced on disk while it runs
    return QFileInfo(QFile::decodeName(exe)).fileName() == name;
#else
    Q_UNUSED(name);
    return true;
#endif
}

}  // namespace

SingleInstance::SingleInstance(QString prefix, QObject* parent)
    : QObject(parent), prefix_(std::move(prefix)), lock_(lockPath(prefix_)) {
    // Only a dead owner makes a lock stale: a program that runs for months keeps its lock.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
    // While the lock is ours: once it goes, a new Quillmere for the prefix enters under this name.
    if (entered_) leaveRunning(prefix_);
}

SingleInstance::Claim SingleInstance::claim() {
    if (!QDir().mkpath(prefix_)) {
        error_ = QStringLiteral("cannot create %1").arg(prefix_);
        return Claim::Failed;
    }
    if (lock_.tryLock(0)) return Claim::First;
    switch (lock_.error()) {
        case QLockFile::LockFailedError:
            return Claim::Running;
        case QLockFile::PermissionError:
            error_ = QStringLiteral("no permission to write %1").arg(lockPath(prefix_));
            return Claim::Failed;
        default:
            error_ = QStringLiteral("cannot write %1").arg(lockPath(prefix_));
            return Claim::Failed;
    }
}

bool SingleInstance::isClaimed() const {
    if (!QFileInfo::exists(lockPath(prefix_))) return false;
    qint64 pid = 0;
    QString host;
    QString name;
    // Being written, or unreadable: claim() takes it for a live holder too.
    if (!lock_.getLockInfo(&pid, &host, &name)) return true;
    // Another machine's (a shared folder): nothing here can tell whether it still runs.
    if (!host.isEmpty() && host != QSysInfo::machineHostName()) return true;
    return runs(pid, name);
}

SingleInstance::ShowAnswer SingleInstance::askFirstToShow(std::chrono::milliseconds timeout) {
    const std::optional<QByteArray> answer = ask(kShowRequest, timeout);
    if (answer == QByteArray(kShowAnswer)) return ShowAnswer::Shown;
    if (answer == QByteArray(kNoWindowAnswer)) return ShowAnswer::NoWindow;
    return ShowAnswer::NoAnswer;
}

std::optional<QByteArray> SingleInstance::askFirstForStatus(std::chrono::milliseconds timeout) {
    std::optional<QByteArray> report = ask(kStatusRequest, timeout);
    if (report && report->isEmpty()) return std::nullopt;  // a first that does not know the request
    return report;
}

std::optional<QByteArray> SingleInstance::askFirstToTrace(const QByteArray& what,
                                                          std::chrono::milliseconds timeout) {
    std::optional<QByteArray> answer = ask(kTraceRequest + what + '\n', timeout);
    if (answer && answer->isEmpty()) return std::nullopt;  // a first that does not know the request
    return answer;
}

std::optional<QByteArray> SingleInstance::ask(const QByteArray& request,
                                              std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return int(std::max<qint64>(0, timeout.count() - clock.elapsed())); };
    const QString name = serverName(prefix_);
    // The first program takes its lock before it starts listening: give it a moment to begin.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(left())) {
            socket.write(request);
            if (!socket.waitForBytesWritten(left())) return std::nullopt;
            QByteArray answer;
            while (socket.waitForReadyRead(left())) answer += socket.readAll();
            answer += socket.readAll();
            // Still connected: the time ran out before the whole answer came.
            if (socket.state() == QLocalSocket::ConnectedState) return std::nullopt;
            return answer;
        }
        if (left() == 0 || !isClaimed()) return std::nullopt;  // no first, or it has ended
        QThread::msleep(50);
    }
}

bool SingleInstance::listen() {
    if (!server_) {
        server_ = new QLocalServer(this);
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
    }
    const QString name = serverName(prefix_);
    if (server_->listen(name)) return true;
    // Left behind by a first program that died: the lock is ours, so the name is too.
    QLocalServer::removeServer(name);
    if (server_->listen(name)) return true;
    error_ = server_->errorString();
    return false;
}

bool SingleInstance::enterRunning() {
    entered_ = quillmere::enterRunning(prefix_, &error_);
    return entered_;
}

void SingleInstance::answer() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequestBytes)
                    socket->abort();  // not one of ours
                return;
            }
            const QByteArray request = socket->readLine();
            if (request == kShowRequest) {
                if (hasWindow_) emit showRequested();
                socket->write(hasWindow_ ? kShowAnswer : kNoWindowAnswer);
            } else if (request == kStatusRequest && statusReport_) {
                socket->write(statusReport_());
            } else if (request.startsWith(kTraceRequest) && traceControl_) {
                // Answered once the trace has opened its file, or failed to.
                socket->disconnect(this);
                traceControl_(request.sliced(qstrlen(kTraceRequest)).chopped(1),
                              [socket = QPointer<QLocalSocket>(socket)](const QByteArray& answer) {
                                  if (!socket) return;  // the asker has gone
                                  socket->write(answer);
                                  socket->disconnectFromServer();
                              });
                return;
            }
            socket->disconnectFromServer();
        });
    }
}

QString SingleInstance::canonicalPrefix(const QString& prefix) {
    const QFileInfo info(prefix);
    return info.canonicalFilePath().isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                              : info.canonicalFilePath();
}

QString SingleInstance::prefixKey(const QString& prefix) {
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalPrefix(prefix).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(16));
}

QString SingleInstance::serverName(const QString& prefix) {
    const QString hash = prefixKey(prefix);
    // The user's runtime folder is private to the user; the shared temporary folder is not, so
    // there the name also carries the user.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString own = runtime + QStringLiteral("/quillmere-") + hash;
    // Local socket paths must fit in about 100 bytes.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && own.toLocal8Bit().size() < 100)
        return own;
#ifdef Q_OS_UNIX
    return QStringLiteral("quillmere-%1-%2").arg(::getuid()).arg(hash);
#else
    return QStringLiteral("quillmere-") + hash;  // named pipes are per session already
#endif
}

}  // namespace quillmere
