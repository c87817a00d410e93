/*
 * Drives a Bridge built from fake parts against real files in a sandbox: saving writes the TCP
 * port, COM number and COM settings texts as three CRLF lines, and opening the port first reads
 * them back in that order. The hand-off file holds the address listened on and the port, and it is
 * present only while the port text names a port that is listened on. FullDisk makes writes fail
 * part way, so the tests can check that an old file survives a failed write and that the failure
 * is told. The fakes record every line the program tells, the ports opened and the serial settings
 * used.
 */
#include "host/settings_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <thread>

#include "bridge/bridge.h"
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
        // Set before listening starts, so the address the hand-off file names is this one.
        fakes.listener.localIP = address;
        bridge.network().startListening();
    }

    // As the program does it: the texts go between the links and the files.
    void save() { bridge.saveSettings(); }
    // Loading is openPort's first step: the texts are set from the file, in its order, before the
    // port opens once.
    void load() { bridge.openPort(); }
    void writeHandoff() { bridge.writeHandoffFile(); }

    Sandbox sandbox;
    FakeBridgeParts fakes;
    // Declared after fakes because members are built in declaration order and the bridge takes
    // fakes.parts by move; the rest of fakes stays for the tests to read.
    Bridge bridge{std::move(fakes.parts)};
};

TEST_F(SettingsFilesTest, SaveWritesTheThreeTextsAsTheyStand) {
    save();
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n9600,N,8,1\r\n");

    // Texts that are not numbers are saved untouched, blanks included.
    type(" 2 0 ", "x", "abc");
    save();
    save();  // saving again replaces, never appends
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), " 2 0 \r\nx\r\nabc\r\n");
    // Exactly one file in the settings folder: no temporary or backup copy is left next to it.
    EXPECT_EQ(QDir(QFileInfo(sandbox.settingsPath()).path()).entryList(QDir::Files).size(), 1);
}

TEST_F(SettingsFilesTest, LoadSetsEachLineInTheFilesOrderThenOpensThePortOnce) {
    // A fourth line is read past and ignored.
    sandbox.writeFile(sandbox.settingsPath(), "4001\r\n3\r\n19200,E,7,1\r\nignored\r\n");
    QStringList changes;
    const auto record = [&](const QString& text) { changes << text; };
    QObject::connect(&bridge.network(), &NetworkLink::tcpPortTextChanged, record);
    QObject::connect(&bridge.serial(), &SerialLink::comNumberTextChanged, record);
    QObject::connect(&bridge.serial(), &SerialLink::settingsTextChanged, record);
    load();
    EXPECT_EQ(changes, QStringList({"4001", "3", "19200,E,7,1"}));
    EXPECT_EQ(fakes.comm.openedPorts, QList<qint16>({3}));
    EXPECT_EQ(fakes.comm.settings(), (SerialSettings{19200, 'E', 7, 1}));
    EXPECT_FALSE(bridge.serial().isEditPending()) << "nothing left to open again";
}

// ... and says once which lines it lacks and what it uses instead.
TEST_F(SettingsFilesTest, LoadLeavesBoxesWithoutALineAlone) {
    // Each missing line is named with the default it keeps, all joined with ", " into one told
    // line.
    const QString port = "the TCP port (using \"20296\")", number = "the COM number (using \"1\")",
                  settings = "the COM settings (using \"9600,N,8,1\")";
    // "4001" without a break still counts as one line; three bare CRLFs are three empty lines, set
    // as empty texts and not reported missing.
    struct {
        QByteArray file;
        QStringList boxes;
        QStringList missing;
    } cases[] = {
        {"4001", {"4001", "1", "9600,N,8,1"}, {number, settings}},
        {"4001\r\n7\r\n", {"4001", "7", "9600,N,8,1"}, {settings}},
        {"", {"20296", "1", "9600,N,8,1"}, {port, number, settings}},
        {"\r\n\r\n\r\n", {"", "", ""}, {}},
        {"a\nb\rc\r\nd", {"a", "b", "c"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A new bridge for each case, so every case starts from the defaults and its own told
        // lines.
        FakeBridgeParts freshParts;
        Bridge fresh(std::move(freshParts.parts));
        sandbox.writeFile(sandbox.settingsPath(), c.file);
        fresh.openPort();
        EXPECT_EQ(typed(fresh), c.boxes);
        const QStringList told = freshParts.lines.filter("settings file");
        if (c.missing.isEmpty()) {
            EXPECT_TRUE(told.isEmpty()) << told.join('\n').toStdString();
        } else {
            EXPECT_EQ(told, QStringList{"quillmere: settings file " + sandbox.settingsPath() +
                                        " has no line for " + c.missing.join(", ")});
        }
    }
}

TEST_F(SettingsFilesTest, MissingOrUnreadableFileKeepsTheDefaults) {
    load();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
    // A first start has no file, and nothing to tell.
    EXPECT_TRUE(fakes.lines.filter("settings file").isEmpty());
    // A folder at the file's path makes reading fail, and the defaults stay.
    QDir().mkpath(sandbox.settingsPath());  // a folder where the file should be
    load();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
}

// A file size limit makes a write fail part way, as a full disk would (also for root).
class FullDisk {
  public:
    // SIGXFSZ is ignored so that writing past the limit fails with an error instead of ending the
    // process; with an 8-byte limit a settings file such as 1\r\n1\r\n9600,N,8,1\r\n (18 bytes)
    // stops part way.
    FullDisk() {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old_;
        tiny.rlim_cur = 8;
        setrlimit(RLIMIT_FSIZE, &tiny);
    }
    // The old limit and handler come back when the scope ends, before the file is read again.
    ~FullDisk() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

  private:
    struct rlimit old_ {};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(SettingsFilesTest, AFailedSaveIsToldAndLeavesTheOldFile) {
    // An empty string is a save that worked.
    ASSERT_EQ(bridge.saveSettings(), "");
    // A save that worked is told too, with the file written.
    ASSERT_FALSE(fakes.lines.isEmpty());
    EXPECT_EQ(fakes.lines.last(), "quillmere: settings saved to " + sandbox.settingsPath());
    const QByteArray saved = sandbox.readFile(sandbox.settingsPath());
    // Changed so a newly written file would differ from the saved one, making any partial write
    // visible.
    bridge.network().setTcpPortText("1");
    QString failure;
    {
        FullDisk full;
        failure = bridge.saveSettings();
    }
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), saved);
    EXPECT_TRUE(failure.startsWith("cannot write " + sandbox.settingsPath() + ": "))
        << failure.toStdString();
    ASSERT_FALSE(fakes.lines.isEmpty());
    EXPECT_EQ(fakes.lines.last(), "quillmere: settings not saved: " + failure);

    // A file where the settings folder belongs: nothing can be written there.
    QDir(QFileInfo(sandbox.settingsPath()).path()).removeRecursively();
    // A plain file at the folder's path, so the folder cannot be made.
    sandbox.writeFile(QFileInfo(sandbox.settingsPath()).path(), "in the way");
    EXPECT_TRUE(bridge.saveSettings().startsWith("cannot make the folder "));
}

TEST_F(SettingsFilesTest, HandoffFileNamesThePortListenedOn) {
    // Older, longer contents are replaced whole, not overwritten in place.
    sandbox.writeFile(sandbox.handoffPath(), "old\r\nfile\r\nwith\r\nmore lines\r\n");
    listenOn("127.0.0.1");
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20296\r\n");
    // The number the text begins with is the port; the file never holds a text that is not one.
    bridge.network().setTcpPortText(" 20297x");
    runWatchdog(bridge.network());
    writeHandoff();
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20297\r\n");
}

TEST_F(SettingsFilesTest, WithoutListeningThereIsNoHandoffFile) {
    listenOn("127.0.0.1");
    writeHandoff();
    ASSERT_TRUE(QFileInfo::exists(sandbox.handoffPath()));
    // Zero, 65536, a negative and a non-number each take the hand-off file away rather than leave
    // a stale one.
    for (const char* text : {"0", "65536", "-5", "abc"}) {
        SCOPED_TRACE(text);
        bridge.network().setTcpPortText(text);
        runWatchdog(bridge.network());
        writeHandoff();
        EXPECT_FALSE(QFileInfo::exists(sandbox.handoffPath()));
    }
    bridge.network().setTcpPortText("4001");
    runWatchdog(bridge.network());
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n4001\r\n");
}

TEST_F(SettingsFilesTest, HandoffFileIsCreatedInANewPrefix) {
    QDir(sandbox.prefix() + "/drive_c").removeRecursively();
    listenOn("127.0.0.1");
    writeHandoff();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n20296\r\n");
}

TEST_F(SettingsFilesTest, AFailedHandoffWriteIsToldOnceAndLeavesTheOldFile) {
    listenOn("127.0.0.1");
    writeHandoff();
    const QByteArray whole = sandbox.readFile(sandbox.handoffPath());
    fakes.lines.clear();
    {
        FullDisk full;
        // Three failed writes in a row tell one line; the write that works afterwards tells
        // nothing more.
        for (int minute = 0; minute < 3; ++minute) writeHandoff();
    }
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), whole);
    ASSERT_EQ(fakes.lines.size(), 1) << fakes.lines.join('\n').toStdString();
    EXPECT_TRUE(fakes.lines[0].startsWith("quillmere: hand-off file: cannot write " +
                                          sandbox.handoffPath() + ": "))
        << fakes.lines[0].toStdString();
    writeHandoff();  // the disk has room again
    EXPECT_EQ(fakes.lines.size(), 1);
}

TEST_F(SettingsFilesTest, AReaderNeverSeesTheHandoffFileMissingOrPartial) {
    listenOn("192.168.100.200");
    writeHandoff();
    const QByteArray whole = "192.168.100.200\r\n20296\r\n";
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, torn = 0;
    // Reads in a loop while the main thread rewrites the file; a failed open or any contents other
    // than the whole file count as torn, and reads above zero shows the reader really ran.
    std::thread reader([&] {
        while (!done) {
            QFile file(sandbox.handoffPath());
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != whole) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) writeHandoff();
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace quillmere::test
