#include "host/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSysInfo>
#include <QThread>
#include <cerrno>
#include <csignal>

#include "host/instance_registry.h"
#include "host/own_folder.h"

namespace quillmere {

namespace {

const char kShowRequest[] = "show\n";
const char kShowAnswer[] = "shown\n";
const char kNoWindowAnswer[] = "no window\n";
const char kStatusRequest[] = "status\n";
// "trace off", or "trace <largest file bytes> <path>": "trace 67108864 /home/me/line.trace".
const char kTraceRequest[] = "trace ";
const char kTraceOff[] = "off";
// The longest request: a trace request carries a path.
constexpr qint64 kMaxRequestBytes = 8192;

QString runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? runtime : QDir::cleanPath(runtime);
}

// Why the sockets' folder may not be used, as checked at every use: the runtime folder may be
// reached through a link (the system's choice); the one in the temporary folder, made here when
// missing and `create`, may not, as anyone can put a link there.
QString socketFolderProblem(const QString& folder, bool create) {
    if (folder == runtimeFolder()) return ownFolderProblem(folder, OthersMay::Nothing, true);
    return create ? makeOwnFolder(folder) : ownFolderProblem(folder, OthersMay::Nothing);
}

// Why the answer on the local socket `name` is not believed: its server runs as another user, or
// cannot be told. Empty when it runs as this user.
QString otherUserAnswering(const QLocalSocket& socket, const QString& name) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return QStringLiteral("cannot tell which user answers on %1; it was asked nothing")
            .arg(name);
    if (peer.uid == ::geteuid()) return {};
    return QStringLiteral("another user answers on %1 (uid %2); it was asked nothing")
        .arg(name)
        .arg(peer.uid);
}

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
    const Answer answer = ask(kShowRequest, timeout);
    if (answer.from != Answer::From::First) return ShowAnswer::NoAnswer;
    if (answer.text == kShowAnswer) return ShowAnswer::Shown;
    if (answer.text == kNoWindowAnswer) return ShowAnswer::NoWindow;
    return ShowAnswer::NoAnswer;
}

SingleInstance::Answer SingleInstance::askFirstForStatus(std::chrono::milliseconds timeout) {
    return ask(kStatusRequest, timeout);
}

SingleInstance::Answer SingleInstance::askFirstToTrace(const TraceRequest& request,
                                                       std::chrono::milliseconds timeout) {
    const QByteArray what = request.path.isEmpty() ? QByteArray(kTraceOff)
                                                   : QByteArray::number(request.maxFileBytes) +
                                                         ' ' + request.path.toLocal8Bit();
    return ask(kTraceRequest + what + '\n', timeout);
}

SingleInstance::Answer SingleInstance::ask(const QByteArray& request,
                                           std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return int(std::max<qint64>(0, timeout.count() - clock.elapsed())); };
    const QString name = serverName(prefix_);
    const QString folder = QFileInfo(name).path();
    const auto refused = [](const QString& why) { return Answer{Answer::From::Refused, {}, why}; };
    // The first program takes its lock before it starts listening: give it a moment to begin.
    while (true) {
        // Missing, it holds no socket to ask yet; another user's, its sockets are never asked.
        if (QFileInfo::exists(folder)) {
            if (const QString problem = socketFolderProblem(folder, false); !problem.isEmpty())
                return refused(problem);
        }
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(left())) {
            // Who answers is checked before it hears anything and before its answer counts.
            if (const QString other = otherUserAnswering(socket, name); !other.isEmpty())
                return refused(other);
            socket.write(request);
            if (!socket.waitForBytesWritten(left())) return {};
            QByteArray answer;
            while (socket.waitForReadyRead(left())) answer += socket.readAll();
            answer += socket.readAll();
            // Still connected: the time ran out before the whole answer came. Nothing at all: a
            // first that does not know the request.
            if (socket.state() == QLocalSocket::ConnectedState || answer.isEmpty()) return {};
            return {Answer::From::First, answer, {}};
        }
        if (left() == 0 || !isClaimed()) return {};  // no first, or it has ended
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
    if (const QString problem = socketFolderProblem(QFileInfo(name).path(), true);
        !problem.isEmpty()) {
        error_ = problem;
        return false;
    }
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
                traceRequested(request.sliced(qstrlen(kTraceRequest)).chopped(1),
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

void SingleInstance::traceRequested(const QByteArray& what, const Reply& reply) {
    if (what == kTraceOff) return traceControl_({}, reply);
    const qsizetype space = what.indexOf(' ');
    const qint64 maxFileBytes = space > 0 ? what.left(space).toLongLong() : 0;
    if (maxFileBytes <= 0 || space + 1 == what.size()) return reply("trace: not understood\n");
    traceControl_({QString::fromLocal8Bit(what.sliced(space + 1)), maxFileBytes}, reply);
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

QString SingleInstance::socketFolder() {
    // The user's runtime folder is the user's alone; the shared temporary folder is not, so there
    // the sockets go into a folder of the user's own.
    const QString runtime = runtimeFolder();
    // Local socket paths must fit in about 100 bytes: room is left for the socket's name.
    if (QDir::isAbsolutePath(runtime) && runtime.toLocal8Bit().size() < 70 &&
        socketFolderProblem(runtime, false).isEmpty())
        return runtime;
    return QDir::tempPath() + QStringLiteral("/quillmere-%1").arg(::geteuid());
}

QString SingleInstance::serverName(const QString& prefix) {
    return socketFolder() + QStringLiteral("/quillmere-") + prefixKey(prefix);
}

}  // namespace quillmere
