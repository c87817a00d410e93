#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "support/fakes.h"
#include "support/loopback.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {

// Connects a companion to the program listening on host:port and waits until the program has
// taken it: a packet it sends reaches the serial line. Retries while the program is not listening
// yet.
LoopbackClient connectCompanion(quint16 port, Pty& serialLine,
                                std::chrono::milliseconds timeout = 10s,
                                const char* host = "127.0.0.1");

// Reads frames until they carry `totalBytes` serial bytes (each byte is one "]" group); their
// serial bytes, a burst each.
QList<QByteArray> receiveBursts(LoopbackClient& client, qsizetype totalBytes,
                                std::chrono::milliseconds timeout = 10s);

// The built program bridging a pseudo-terminal, mapped as COM 1, and a free TCP port.
class BridgeFixture : public ::testing::Test, protected WithApplication {
  protected:
    void SetUp() override;
    LoopbackClient companion() { return connectCompanion(port, pty); }

    Sandbox sandbox;
    Pty pty;
    quint16 port = freeTcpPort();
    Program program{sandbox};
};

}  // namespace quillmere::test
