// What the running program tells without a window: its status lines on standard error, and its
// state through `quillmere --status` from a second start.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include "links/serial_link.h"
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

}  // namespace
}  // namespace quillmere::test
