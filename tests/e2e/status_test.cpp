// What the running program tells without a window: its status lines on standard error, and its
// state through `quillmere --status` from a second start, also from a shell whose prefix is
// another than the running one's (the user service's).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "bridge/serial_link.h"
#include "host/single_instance.h"
#include "support/loopback.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

QList<QByteArray> linesStartingWith(const QByteArray& text, const QByteArray& start) {
    QList<QByteArray> found;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(start)) found.append(line);
    }
    return found;
}

TEST(Status, LinesOnStandardErrorAndTheStateOnRequest) {
    Sandbox sandbox;  // COM 1 leads nowhere
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
    const QByteArray device = sandbox.prefix().toLocal8Bit() + "/no-device";

    Program program(sandbox);
    QElapsedTimer running;
    running.start();
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();

    Program asking(sandbox);
    ASSERT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
    const QByteArray state = asking.output();
    for (const char* item :
         {"link: LISTEN\n", "companion: none\n", "serial: PORT ERROR\n", "COM number: 1\n",
          "settings: 9600,N,8,1\n", "bytes serial to network: 0\n", "bad packets: 0\n"}) {
        EXPECT_TRUE(state.contains(item)) << item << " not in:\n" << state.constData();
    }
    EXPECT_TRUE(state.contains("device: " + device + "\n")) << state.constData();
    EXPECT_TRUE(state.contains("listening on: 127.0.0.1:" + QByteArray::number(port) + "\n"))
        << state.constData();
    EXPECT_TRUE(state.contains(" serial PORT ERROR: COM 1 = " + device)) << state.constData();

    // Past the first retry of the missing device: still one line of each.
    QThread::msleep(
        quint64(std::max<qint64>(0, SerialLink::kRetryIntervalMs + 700 - running.elapsed())));
    const QByteArray errors = program.errorOutput();
    EXPECT_EQ(linesStartingWith(errors, "quillmere: serial "),
              QList<QByteArray>({"quillmere: serial PORT ERROR: COM 1 = " + device +
                                 ": No such file or directory"}))
        << errors.constData();
    EXPECT_EQ(linesStartingWith(errors, "quillmere: link LISTEN"),
              QList<QByteArray>(
                  {"quillmere: link LISTEN: listening on 127.0.0.1:" + QByteArray::number(port)}))
        << errors.constData();

    EXPECT_EQ(program.terminate(), 0);
    Program late(sandbox);
    EXPECT_EQ(late.run({QStringLiteral("--status")}), 3);
    EXPECT_EQ(late.output(), "quillmere: not running for " + sandbox.prefix().toLocal8Bit() + "\n");
}

// A COM number or settings text that cannot be used is shown as saved, with why, never as the
// device or the settings the port had before.
TEST(Status, TheTextsAsSavedAndWhyTheyCannotBeUsed) {
    const struct {
        const char* comNumber;
        const char* settings;
        QList<QByteArray> shown;
    } cases[] = {
        {"0",
         "9600,N,8,1",
         {"COM number: 0 (names no port: COM numbers run from 1 to 32767)\n", "device: none\n",
          "settings: 9600,N,8,1\n"}},
        {"abc",
         "9600,N,8,1",
         {"COM number: abc (names no port: COM numbers run from 1 to 32767)\n", "device: none\n"}},
        {"70000",
         "9600,N,8,1",
         {"COM number: 70000 (names no port: COM numbers run from 1 to 32767)\n",
          "device: none\n"}},
        {"1",
         "9600,X,8,1",
         {"COM number: 1\n",
          "settings: 9600,X,8,1 (cannot be used: the parity \"X\" is none of N, E, O, M and S)\n"}},
        {"1",
         "9600,n,9,1",
         {"settings: 9600,n,9,1 (cannot be used: the data bits \"9\" are not 5, 6, 7 or 8)\n"}},
        {"1",
         "9600",
         {"settings: 9600 (cannot be used: it needs four fields: baud,parity,data bits,stop "
          "bits)\n"}},
        {"1", "9600,e,7,2", {"COM number: 1\n", "settings: 9600,e,7,2\n"}},
        // Reads as COM 1; shown as typed, but no escape sequence reaches the terminal.
        {"1\x1b]0;title\x07", "9600,N,8,1", {"COM number: 1?]0;title?\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((QByteArray(c.comNumber) + " " + c.settings).toStdString());
        Sandbox sandbox;  // every COM number leads to no-device
        sandbox.writeSettings(QString::number(freeTcpPort()), c.comNumber, c.settings);
        Program program(sandbox);
        ASSERT_TRUE(program.startUntilSaid("serial PORT ERROR"))
            << program.errorOutput().constData();
        Program asking(sandbox);
        ASSERT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
        const QByteArray state = asking.output();
        for (const QByteArray& line : c.shown)
            EXPECT_TRUE(state.contains(line)) << line.constData() << " not in:\n"
                                              << state.constData();
        // The defaults the port was first given are never shown in their place.
        EXPECT_FALSE(state.contains('\x1b')) << state.constData();
        if (QByteArray(c.comNumber) != "1" && !QByteArray(c.comNumber).startsWith("1\x1b")) {
            EXPECT_FALSE(state.contains("no-device")) << state.constData();
        }
        if (QByteArray(c.settings) != "9600,N,8,1") {
            EXPECT_FALSE(state.contains("9600,N,8,1")) << state.constData();
        }
        EXPECT_EQ(program.terminate(), 0);
    }
}

// The entries in the runtime folder's list of running Quillmeres.
QStringList runningEntries(const Sandbox& sandbox) {
    return QDir(sandbox.runtime() + "/quillmere").entryList(QDir::Files | QDir::Hidden);
}

// The start of the state the program running in the sandbox reports: its device tells it apart.
QByteArray stateOf(const Sandbox& sandbox) {
    return "link: LISTEN\ncompanion: none\nserial: PORT ERROR\nCOM number: 1\ndevice: " +
           sandbox.prefix().toLocal8Bit() + "/no-device\n...";
}

// What a request from a shell whose prefix is not the running one's prints.
struct Asked {
    const char* name;
    QStringList arguments;
    QStringList environment;  // beside the shell's prefix
    int status;
    QByteArray output;  // ending in "...": what it starts with
    QByteArray error;
};

void expectAnswers(const Sandbox& sandbox, const QString& shellPrefix, const Asked& asked) {
    SCOPED_TRACE(asked.name);
    Program asking(sandbox, QStringList{"QUILLMERE_PREFIX=" + shellPrefix} + asked.environment);
    EXPECT_EQ(asking.run(asked.arguments), asked.status);
    if (asked.output.endsWith("...")) {
        EXPECT_TRUE(asking.output().startsWith(asked.output.chopped(3)))
            << asking.output().constData();
    } else {
        EXPECT_EQ(asking.output().toStdString(), asked.output.toStdString());
    }
    EXPECT_EQ(asking.errorOutput().toStdString(), asked.error.toStdString());
}

// The user service runs with its own prefix, which the shell may compute otherwise (WINEPREFIX
// set in the shell only): where none runs for the shell's prefix, --status and --trace ask the one
// that runs, saying which, and list them when several run.
TEST(Status, FromAnotherPrefixTheOneRunningIsAskedOrTheRunningAreListed) {
    Sandbox first;
    Sandbox second;  // another prefix, in the first one's runtime folder
    const QString runtime = "XDG_RUNTIME_DIR=" + first.runtime();
    first.writeSettings(QString::number(freeTcpPort()), "1", "9600,N,8,1");
    second.writeSettings(QString::number(freeTcpPort()), "1", "9600,N,8,1");
    const QString shell = first.home() + "/shell prefix";  // where none runs
    const QByteArray shellBytes = shell.toLocal8Bit();
    const QByteArray firstPrefix = QFileInfo(first.prefix()).canonicalFilePath().toLocal8Bit();
    const QByteArray secondPrefix = QFileInfo(second.prefix()).canonicalFilePath().toLocal8Bit();
    const QString trace = first.home() + "/it's a trace";
    const QByteArray traceBytes = trace.toLocal8Bit();
    const QByteArray notRunning = "quillmere: not running for " + shellBytes + "\n";

    Program service(first);
    ASSERT_TRUE(service.start()) << service.errorOutput().constData();
    EXPECT_EQ(runningEntries(first).size(), 1);
    const QByteArray askingFirst = "quillmere: not running for " + shellBytes +
                                   "; asking the one running for " + firstPrefix + "\n";
    const Asked oneRuns[] = {
        {"--status", {"--status"}, {}, 0, stateOf(first), askingFirst},
        {"--trace FILE",
         {"--trace", trace},
         {},
         0,
         "trace recording to " + traceBytes + "\n",
         askingFirst},
        {"--trace off",
         {"--trace", "off"},
         {},
         0,
         "trace stopped: " + traceBytes + "\n",
         askingFirst},
        // Without a runtime folder there is no list to look in, and nothing to say about it.
        {"--status, no runtime folder", {"--status"}, {"XDG_RUNTIME_DIR"}, 3, notRunning, ""},
        {"--trace off, no runtime folder",
         {"--trace", "off"},
         {"XDG_RUNTIME_DIR"},
         3,
         "",
         notRunning},
    };
    for (const Asked& asked : oneRuns) expectAnswers(first, shell, asked);
    // Its own prefix asks it straight.
    expectAnswers(first, first.prefix(),
                  {"its own prefix", {"--status"}, {}, 0, stateOf(first), ""});

    Program other(second, {runtime});
    ASSERT_TRUE(other.start()) << other.errorOutput().constData();
    EXPECT_EQ(runningEntries(first).size(), 2);
    QList<QByteArray> prefixes{firstPrefix, secondPrefix};
    std::sort(prefixes.begin(), prefixes.end());
    const auto several = [&](const QByteArray& options) {
        QByteArray text = "quillmere: not running for " + shellBytes +
                          ", but for 2 other prefixes; ask one of them:\n";
        for (const QByteArray& prefix : prefixes)
            text += "  QUILLMERE_PREFIX=" + prefix + " quillmere " + options + "\n";
        return text;
    };
    const QByteArray quotedTrace = "'" + QByteArray(traceBytes).replace("'", "'\\''") + "'";
    const Asked twoRun[] = {
        {"--status", {"--status"}, {}, 3, several("--status"), ""},
        {"--trace off", {"--trace", "off"}, {}, 3, "", several("--trace off")},
        {"--trace FILE", {"--trace", trace}, {}, 3, "", several("--trace " + quotedTrace)},
    };
    for (const Asked& asked : twoRun) expectAnswers(first, shell, asked);
    expectAnswers(first, second.prefix(),
                  {"one's own prefix", {"--status"}, {}, 0, stateOf(second), ""});

    // An end takes its entry out; a killed one leaves it behind, and the lock tells it is dead.
    EXPECT_EQ(other.terminate(), 0);
    EXPECT_EQ(runningEntries(first).size(), 1);
    ::kill(pid_t(service.pid()), SIGKILL);
    EXPECT_EQ(service.terminate(), -1);
    EXPECT_EQ(runningEntries(first).size(), 1);
    const Asked noneRuns[] = {
        {"--status", {"--status"}, {}, 3, notRunning, ""},
        {"--trace off", {"--trace", "off"}, {}, 3, "", notRunning},
    };
    for (const Asked& asked : noneRuns) expectAnswers(first, shell, asked);
    EXPECT_EQ(runningEntries(first).join(' ').toStdString(), "") << "the dead one's entry stays";
}

// A local socket that this process serves at `path`, answering every client with a text of its own
// and keeping what each sent.
class Impostor {
  public:
    explicit Impostor(const QString& path) {
        server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(),
                     sizeof address.sun_path - 1);
        listening_ = ::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::chmod(address.sun_path, 0777) == 0 && ::listen(server_, 8) == 0;
        thread_ = std::thread([this] { serve(); });
    }
    ~Impostor() {
        stop_ = true;
        thread_.join();
        ::close(server_);
    }
    bool listening() const { return listening_; }
    int clients() const { return clients_; }
    QByteArray heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{server_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            const int client = ::accept(server_, nullptr, nullptr);
            if (client < 0) continue;
            ++clients_;
            const char text[] = "link: CONNECT\nnot yours\x1b]0;pwned\x07\n";
            ::send(client, text, sizeof text - 1, MSG_NOSIGNAL);
            char buffer[4096];
            pollfd c{client, POLLIN, 0};
            while (::poll(&c, 1, 1000) == 1) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                std::lock_guard lock(mutex_);
                heard_.append(buffer, got);
            }
            ::close(client);
        }
    }

    int server_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<int> clients_ = 0;
    std::mutex mutex_;
    QByteArray heard_;
    std::thread thread_;
};

// Without a runtime folder, the control socket was once a bare name in the shared temporary
// folder, which any user could take first: the program and its asking starts, run as a user
// without XDG_RUNTIME_DIR, reach each other while another user listens on that name.
TEST(Status, WithoutARuntimeFolderOnlyItsOwnUserAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as the user nobody";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    Sandbox sandbox;
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), QStringLiteral("1"), QStringLiteral("9600,N,8,1"));
    const QString temp = sandbox.home() + "/tmp";  // the shared temporary folder, as /tmp is
    ASSERT_TRUE(QDir().mkpath(temp));
    sandbox.openToAllUsers();
    ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    const QStringList environment{"XDG_RUNTIME_DIR", "TMPDIR=" + temp};
    const QStringList asNobody{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "--"};
    // The name the program as nobody once listened and asked on, taken by this process (root).
    Impostor impostor(temp + "/quillmere-65534-" + SingleInstance::prefixKey(sandbox.prefix()));
    ASSERT_TRUE(impostor.listening());

    Program program(sandbox, environment);
    program.startThrough(asNobody);
    ASSERT_TRUE(program.start()) << program.errorOutput().constData();
    EXPECT_FALSE(program.errorOutput().contains("later starts cannot reach this one"))
        << program.errorOutput().constData();

    Program asking(sandbox, environment);
    asking.startThrough(asNobody);
    EXPECT_EQ(asking.run({QStringLiteral("--status")}), 0) << asking.errorOutput().constData();
    const QByteArray state = asking.output();
    EXPECT_TRUE(state.startsWith("link: LISTEN\ncompanion: none\nserial: PORT ERROR\n"))
        << state.constData();
    EXPECT_TRUE(state.contains("listening on: 127.0.0.1:" + QByteArray::number(port) + "\n"))
        << state.constData();
    EXPECT_FALSE(state.contains("not yours")) << state.constData();

    const QString trace = sandbox.home() + "/line.trace";
    EXPECT_EQ(asking.run({QStringLiteral("--trace"), trace}), 0)
        << asking.errorOutput().constData();
    EXPECT_EQ(asking.output(), "trace recording to " + trace.toLocal8Bit() + "\n");
    EXPECT_EQ(asking.run({QStringLiteral("--trace"), QStringLiteral("off")}), 0)
        << asking.errorOutput().constData();

    EXPECT_EQ(impostor.clients(), 0);
    EXPECT_EQ(impostor.heard(), "") << "the other user heard a request";
    EXPECT_EQ(program.terminate(), 0);
}

}  // namespace
}  // namespace quillmere::test
