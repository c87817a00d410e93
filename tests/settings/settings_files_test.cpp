/*
 * Tests how the bridge writes and reads its settings file and writes its handoff file, using a
 * Bridge built on fake parts inside a sandbox whose files the tests read back. The fixture builds
 * the fakes first and then moves their parts into the bridge, so the fake handles stay usable
 * afterwards. Saving and loading go through the same bridge calls the program makes. The tests
 * check exact file bytes with CRLF line ends, and the order of change signals and port openings on
 * load. They also check that a failed write keeps the old file and that a concurrent reader never
 * sees the handoff file missing or partial.
 */
#include "settings/settings_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <thread>

#include "links/bridge.h"
#include "support/fakes.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

class SettingsFilesTest : public ::testing::Test, protected WithApplication {
  protected:
    // The three texts as the links hold them.
    static QStringList typed(Bridge& bridge) {
        return {bridge.network().tcpPortText(), bridge.serial().comNumberText(),
                bridge.serial().settingsText()};
    }
    QStringList boxes() { return typed(bridge); }
    void type(const QString& port, const QString& number, const QString& settings) {
        bridge.network().setTcpPortText(port);
        bridge.serial().setComNumberText(number);
        bridge.serial().setSettingsText(settings);
    }
    // Listening begins on this address.
    void listenOn(const QString& address) {
        fakes.listener.localIP = address;
        bridge.network().startListening();
    }

    // As the program does it: the texts go between the links and the files.
    void save() { bridge.saveSettings(); }
    // Loading is part of opening the port, so every load also makes the fake serial port open.
    void load() { bridge.openPort(); }
    void writeHandoff() { bridge.writeHandoffFile(); }

    Sandbox sandbox;
    FakeBridgeParts fakes;
    // Declared after fakes because members are built in declaration order, so fakes.parts is
    // already filled when it is moved in here.
    Bridge bridge{std::move(fakes.parts)};
};

TEST_F(SettingsFilesTest, SaveWritesTheThreeTextsAsTheyStand) {
    save();
    // A fresh bridge saves its defaults: port 20296, COM 1 and 9600,N,8,1, with each line ended by
    // CRLF.
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n9600,N,8,1\r\n");

    // Texts are written exactly as typed, including spaces and non-numbers, with no check on save.
    type(" 2 0 ", "x", "abc");
    save();
    save();  // saving again replaces, never appends
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), " 2 0 \r\nx\r\nabc\r\n");
    // One file in the folder: saving twice leaves no second or leftover file beside the settings
    // file.
    EXPECT_EQ(QDir(QFileInfo(sandbox.settingsPath()).path()).entryList(QDir::Files).size(), 1);
}

TEST_F(SettingsFilesTest, LoadAppliesEachLineInTheFilesOrder) {
    // The fourth line lies beyond the three texts and must raise no change.
    sandbox.writeFile(sandbox.settingsPath(), "4001\r\n3\r\n19200,E,7,1\r\nignored\r\n");
    QStringList changes;
    const auto record = [&](const QString& text) { changes << text; };
    QObject::connect(&bridge.network(), &NetworkLink::tcpPortTextChanged, record);
    QObject::connect(&bridge.serial(), &SerialLink::comNumberTextChanged, record);
    QObject::connect(&bridge.serial(), &SerialLink::settingsTextChanged, record);
    load();
    EXPECT_EQ(changes, QStringList({"4001", "3", "19200,E,7,1"}));
    // Expected openings are 1, 3, 3: one with the default COM 1 and two with COM 3 once the file's
    // number is in.
    EXPECT_EQ(fakes.comm.openedPorts, QList<qint16>({1, 3, 3}));
}

TEST_F(SettingsFilesTest, LoadLeavesBoxesWithoutALineAlone) {
    // A missing line keeps that text's default, while an empty line gives an empty text.
    // 'a\nb\rc\r\nd' yields 'a\nb', 'c' and 'd': a lone LF stays inside a text but a lone CR ends
    // one.
    struct {
        QByteArray file;
        QStringList boxes;
    } cases[] = {
        {"4001", {"4001", "1", "9600,N,8,1"}}, {"4001\r\n7\r\n", {"4001", "7", "9600,N,8,1"}},
        {"", {"20296", "1", "9600,N,8,1"}},    {"\r\n\r\n\r\n", {"", "", ""}},
        {"a\nb\rc\r\nd", {"a\nb", "c", "d"}},
    };
    for (const auto& c : cases) {
        // A new bridge for each case, so each starts from the defaults and not from the previous
        // case's texts.
        FakeBridgeParts freshParts;
        Bridge fresh(std::move(freshParts.parts));
        sandbox.writeFile(sandbox.settingsPath(), c.file);
        fresh.openPort();
        EXPECT_EQ(typed(fresh), c.boxes) << c.file.toStdString();
    }
}

TEST_F(SettingsFilesTest, MissingOrUnreadableFileKeepsTheDefaults) {
    load();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
    // A folder at the file's path makes opening it for reading fail, and that too must keep the
    // defaults.
    QDir().mkpath(sandbox.settingsPath());  // a folder where the file should be
    load();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
}

TEST_F(SettingsFilesTest, FailedSaveLeavesTheOldFile) {
    save();
    const QByteArray saved = sandbox.readFile(sandbox.settingsPath());
    // A file size limit makes the write fail part way, as a full disk would (also for root).
    bridge.network().setTcpPortText("1");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, exceeding the size limit makes the write return an error instead of
    // ending the test process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &tiny);
    save();
    // The limit and the handler are restored right after the save, before anything else writes to
    // a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), saved);
}

TEST_F(SettingsFilesTest, HandoffFileHoldsAddressAndPortTextOnly) {
    // An old file longer than the new content shows that the handoff file is replaced and not
    // overwritten in place.
    sandbox.writeFile(sandbox.handoffPath(), "old\r\nfile\r\nwith\r\nmore lines\r\n");
    listenOn("127.0.0.1");
    bridge.network().setTcpPortText(" 20297x");
    writeHandoff();
    // Two lines: the listening address, then the port text exactly as typed.
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n 20297x\r\n");
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n 20297x\r\n");
}

TEST_F(SettingsFilesTest, HandoffFileIsCreatedInANewPrefix) {
    // Removing drive_c leaves no folder for the handoff file, so writing must create it. Before
    // listening starts, the address written is 0.0.0.0.
    QDir(sandbox.prefix() + "/drive_c").removeRecursively();
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "0.0.0.0\r\n20296\r\n");
}

TEST_F(SettingsFilesTest, AReaderNeverSeesTheHandoffFileMissingOrPartial) {
    listenOn("192.168.100.200");
    writeHandoff();
    const QByteArray whole = "192.168.100.200\r\n20296\r\n";
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, torn = 0;
    std::thread reader([&] {
        while (!done) {
            QFile file(sandbox.handoffPath());
            // A read counts as torn if the file cannot be opened or its bytes differ from the
            // whole content.
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != whole) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) writeHandoff();
    done = true;
    reader.join();
    // Requiring at least one read keeps torn == 0 from passing when the reader never ran.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace quillmere::test
