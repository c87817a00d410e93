/*
 * Checks SerialLink against a fake serial port. Each test drives the link through its text
 * setters, reopenPort or the fake's deviceFailed signal. It then reads back the link's status word
 * and reason, along with what the fake recorded: the ports opened and the settings applied while
 * open. Edits wait on an edit timer and failed opens wait on a retry timer. Tests shorten those
 * timers through TestAccess and wait with waitFor until no edit is pending, so the order is: set
 * the text, shorten the timer, wait, then check.
 */
#include "bridge/serial_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fakes.h"
#include "support/test_access.h"

namespace quillmere {
namespace {

using test::FakeSerialPort;

// The link is built on the fake and members are built in declaration order, so comm must stay
// declared before link; status() gives the state as the word the status lines show.
class SerialLinkTest : public ::testing::Test, protected test::WithApplication {
  protected:
    QString status() const { return word(link.status().state); }

    FakeSerialPort comm;
    SerialLink link{comm};
};

// One row of the parameter table: the number text typed, whether the port should open, and the COM
// number the fake holds afterwards.
struct PortNumberCase {
    const char* text;
    bool opens;
    qint16 port;  // the component's port afterwards
};

class ReopenPortNumbers : public SerialLinkTest,
                          public ::testing::WithParamInterface<PortNumberCase> {};

TEST_P(ReopenPortNumbers, ReadsTheNumberTextAndShowsTheOutcome) {
    // The fake starts on COM 7, so a text that names no port ("70000") shows up as 7 left in
    // place, while an empty text ends at 0 and "-2" at -2.
    comm.selectDevice(7);
    link.setComNumberText(QString::fromLatin1(GetParam().text));
    link.reopenPort();  // also when the text did not change
    const bool opened = GetParam().opens;
    EXPECT_EQ(status(), opened ? "PORT OPEN" : "PORT ERROR");
    EXPECT_EQ(comm.isOpen(), opened);
    EXPECT_EQ(comm.comNumber(), GetParam().port);
}

// Leading spaces and trailing junk are skipped (" 3" and "3x" give 3), halves round to even ("2.5"
// gives 2, "3.5" gives 4), "&H" marks hex ("&H10" gives 16), and "-2" is read as a number yet does
// not open.
INSTANTIATE_TEST_SUITE_P(
    Table, ReopenPortNumbers,
    ::testing::Values(PortNumberCase{"", false, 0}, PortNumberCase{"70000", false, 7},
                      PortNumberCase{" 3", true, 3}, PortNumberCase{"3x", true, 3},
                      PortNumberCase{"2.5", true, 2}, PortNumberCase{"3.5", true, 4},
                      PortNumberCase{"&H10", true, 16}, PortNumberCase{"-2", false, -2}));

TEST_F(SerialLinkTest, AnEditOpensThePortOnceTheTextStaysUnchanged) {
    QStringList statuses;
    QStringList texts;
    QObject::connect(&link, &SerialLink::statusChanged, [&] { statuses << status(); });
    QObject::connect(&link, &SerialLink::comNumberTextChanged,
                     [&](const QString& text) { texts << text; });
    // A 20 ms edit interval lets the four setters run back to back before the timer fires; the
    // repeated "12" emits no second text change, as texts shows below.
    TestAccess::editTimer(link).setInterval(20);
    // Deleting the "1" and typing "1", "2" quickly: COM 1 is never opened on the way.
    for (const char* typed : {"", "1", "12", "12"}) link.setComNumberText(typed);
    EXPECT_TRUE(comm.openedPorts.isEmpty()) << "nothing opens while the text may still change";
    ASSERT_TRUE(test::waitFor([&] { return !link.isEditPending(); }));
    // Only the final text opens a port, and only once: COM 12, with the default settings
    // 9600,N,8,1 in the reason.
    EXPECT_EQ(statuses, QStringList({"PORT OPEN"}));
    EXPECT_EQ(texts, QStringList({"", "1", "12"}));
    EXPECT_EQ(comm.openedPorts, QList<qint16>({12}));
    EXPECT_EQ(link.status().reason, "COM 12 = /dev/fake12, 9600,N,8,1");
}

TEST_F(SerialLinkTest, SettingsForTheOpenDeviceApplyWithoutClosingIt) {
    // Sets the settings text and waits until the zero-interval edit timer has applied it.
    const auto edit = [&](const char* settings) {
        link.setSettingsText(settings);
        ASSERT_TRUE(test::waitFor([&] { return !link.isEditPending(); }));
    };
    TestAccess::editTimer(link).setInterval(0);
    link.reopenPort();
    // Lower-case parity is accepted and stored upper-case ('E') in the applied settings, while the
    // reason keeps the text as typed.
    edit("19200,e,7,1");
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1})) << "kept open";
    EXPECT_EQ(comm.settingsWhileOpen, QList<SerialSettings>({{19200, 'E', 7, 1}}));
    EXPECT_EQ(link.status().reason, "COM 1 = /dev/fake1, 19200,e,7,1");

    // Settings the device refuses while open: it is reopened, and shows why it cannot be.
    comm.acceptsSettings = [](const SerialSettings& s) { return s.baud == 9600; };
    // A baud the fake refuses and a text whose baud is not a number both close the port; the
    // reason names only the last text.
    for (const char* unusable : {"38400,N,8,1", "96OO,N,8,1"}) {
        edit(unusable);
        EXPECT_EQ(status(), "PORT ERROR");
        EXPECT_FALSE(comm.isOpen());
    }
    EXPECT_EQ(link.status().reason, "settings \"96OO,N,8,1\" cannot be used");
    edit("9600,e,7,1");
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(comm.settings(), (SerialSettings{9600, 'E', 7, 1}));
    // The port was closed by the error, so accepted settings reopen COM 1 rather than apply in
    // place, and openedPorts gains a second 1.
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1, 1}));

    // Another device, or the number and the settings together: reopened.
    link.setComNumberText("4");
    // The number and the settings change before the edit is applied, so there is one reopen on COM
    // 4, and settingsWhileOpen keeps its single entry.
    edit("9600,N,8,1");
    EXPECT_EQ(comm.openedPorts, QList<qint16>({1, 1, 4}));
    EXPECT_EQ(comm.settingsWhileOpen.size(), 1);
}

TEST_F(SerialLinkTest, WhatTheDeviceRefusesOfTheLineControlIsToldOnce) {
    QStringList refusals;
    QObject::connect(&link, &SerialLink::lineRefused,
                     [&](const QString& text) { refusals << text; });
    comm.refusesLines = "the device could not hold DTR low (Inappropriate ioctl for device)";
    // Two opens of the same device with the same refusal give one lineRefused signal, prefixed
    // with the COM number and device path.
    link.reopenPort();
    link.reopenPort();
    EXPECT_EQ(status(), "PORT OPEN");
    EXPECT_EQ(refusals, QStringList({"COM 1 = /dev/fake1: the device could not hold DTR low "
                                     "(Inappropriate ioctl for device)"}));
}

TEST_F(SerialLinkTest, FailedPortIsRetriedUntilItOpens) {
    // With opens false the first reopenPort fails; the 10 ms retry timer keeps trying, and setting
    // opens to true lets a later retry succeed.
    comm.opens = false;
    TestAccess::retryTimer(link).setInterval(10);
    link.reopenPort();
    EXPECT_EQ(status(), "PORT ERROR");
    comm.opens = true;
    EXPECT_TRUE(test::waitFor([&] { return status() == "PORT OPEN"; }));
}

TEST_F(SerialLinkTest, DeviceFailureShowsPortError) {
    link.reopenPort();
    // opens is cleared before the failure so the reopen that deviceFailed starts cannot succeed,
    // and the status stays PORT ERROR.
    comm.opens = false;
    emit comm.deviceFailed("gone");
    EXPECT_EQ(status(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatFailsAgainAtOnceWaitsForTheRetry) {
    // A minute-long retry interval keeps the timer out of the test, so every open counted comes
    // from the immediate reaction to deviceFailed.
    TestAccess::retryTimer(link).setInterval(60000);  // no retry during the test
    link.reopenPort();
    emit comm.deviceFailed("gone");
    EXPECT_EQ(comm.openedPorts.size(), 2) << "one attempt at once";
    EXPECT_EQ(status(), "PORT OPEN");

    // A second failure right after the reopen gets no immediate attempt: the port stays closed
    // until a retry.
    emit comm.deviceFailed("gone again");
    EXPECT_EQ(comm.openedPorts.size(), 2);
    EXPECT_FALSE(comm.isOpen());
    EXPECT_EQ(status(), "PORT ERROR");
}

TEST_F(SerialLinkTest, ADeviceThatWorkedForARetryIntervalIsReopenedAtOnceAgain) {
    // With a 50 ms retry interval, sleeping 100 ms between failures means each reopened device has
    // worked for a full interval, so each failure gets its own immediate reopen, giving 2, 3 and
    // then 4 opened ports.
    TestAccess::retryTimer(link).setInterval(50);
    link.reopenPort();
    for (int failure = 1; failure <= 3; ++failure) {
        emit comm.deviceFailed("gone");
        EXPECT_EQ(comm.openedPorts.size(), failure + 1);
        EXPECT_EQ(status(), "PORT OPEN");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace
}  // namespace quillmere
