#include "settings/settings_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

#include "support/fakes.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

class SettingsFilesTest : public ::testing::Test, protected WithApplication {
protected:
    QStringList boxes() const {
        return {controls.INP_IP_PORT.text(), controls.INP_COMM_NO.text(),
                controls.INP_COMM_CFG.text()};
    }

    Sandbox sandbox;
    MainControls controls;
    SettingsFiles files{controls};
};

TEST_F(SettingsFilesTest, SaveWritesTheThreeTextsAsTheyStand) {
    controls.B_SAVE_CFG.click();
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), "20296\r\n1\r\n9600,N,8,1\r\n");

    controls.INP_IP_PORT.setText(" 2 0 ");
    controls.INP_COMM_NO.setText("x");
    controls.INP_COMM_CFG.setText("abc");
    files.SAVE_CFG();
    files.SAVE_CFG();  // saving again replaces, never appends
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), " 2 0 \r\nx\r\nabc\r\n");
    EXPECT_EQ(QDir(QFileInfo(sandbox.settingsPath()).path()).entryList(QDir::Files).size(), 1);
}

TEST_F(SettingsFilesTest, LoadAssignsEachLineThroughTheChangeHandlers) {
    sandbox.writeFile(sandbox.settingsPath(), "4001\r\n3\r\n19200,E,7,1\r\nignored\r\n");
    QStringList changes;
    for (QLineEdit* box : {&controls.INP_IP_PORT, &controls.INP_COMM_NO, &controls.INP_COMM_CFG}) {
        QObject::connect(box, &QLineEdit::textChanged, [&, box] { changes << box->text(); });
    }
    files.LOAD_CFG();
    EXPECT_EQ(changes, QStringList({"4001", "3", "19200,E,7,1"}));
}

TEST_F(SettingsFilesTest, LoadLeavesBoxesWithoutALineAlone) {
    struct {
        QByteArray file;
        QStringList boxes;
    } cases[] = {
        {"4001", {"4001", "1", "9600,N,8,1"}},
        {"4001\r\n7\r\n", {"4001", "7", "9600,N,8,1"}},
        {"", {"20296", "1", "9600,N,8,1"}},
        {"\r\n\r\n\r\n", {"", "", ""}},
        {"a\nb\rc\r\nd", {"a\nb", "c", "d"}},
    };
    for (const auto& c : cases) {
        MainControls fresh;
        SettingsFiles loader(fresh);
        sandbox.writeFile(sandbox.settingsPath(), c.file);
        loader.LOAD_CFG();
        EXPECT_EQ(QStringList({fresh.INP_IP_PORT.text(), fresh.INP_COMM_NO.text(),
                               fresh.INP_COMM_CFG.text()}),
                  c.boxes)
            << c.file.toStdString();
    }
}

TEST_F(SettingsFilesTest, MissingOrUnreadableFileKeepsTheDefaults) {
    files.LOAD_CFG();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
    QDir().mkpath(sandbox.settingsPath());  // a folder where the file should be
    files.LOAD_CFG();
    EXPECT_EQ(boxes(), QStringList({"20296", "1", "9600,N,8,1"}));
}

TEST_F(SettingsFilesTest, FailedSaveLeavesTheOldFile) {
    files.SAVE_CFG();
    const QByteArray saved = sandbox.readFile(sandbox.settingsPath());
    // A file size limit makes the write fail part way, as a full disk would (also for root).
    controls.INP_IP_PORT.setText("1");
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = old;
    tiny.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &tiny);
    files.SAVE_CFG();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(sandbox.readFile(sandbox.settingsPath()), saved);
}

TEST_F(SettingsFilesTest, HandoffFileHoldsAddressAndPortTextOnly) {
    sandbox.writeFile(sandbox.handoffPath(), "old\r\nfile\r\nwith\r\nmore lines\r\n");
    controls.INP_IP_TCP.setText("127.0.0.1");
    controls.INP_IP_PORT.setText(" 20297x");
    files.WRITE_PLUGIN_CFG();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n 20297x\r\n");
    files.WRITE_PLUGIN_CFG();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "127.0.0.1\r\n 20297x\r\n");
}

TEST_F(SettingsFilesTest, HandoffFileIsCreatedInANewPrefix) {
    QDir(sandbox.prefix() + "/drive_c").removeRecursively();
    files.WRITE_PLUGIN_CFG();
    EXPECT_EQ(sandbox.readFile(sandbox.handoffPath()), "0.0.0.0\r\n20296\r\n");
}

TEST_F(SettingsFilesTest, AReaderNeverSeesTheHandoffFileMissingOrPartial) {
    controls.INP_IP_TCP.setText("192.168.100.200");
    files.WRITE_PLUGIN_CFG();
    const QByteArray whole = "192.168.100.200\r\n20296\r\n";
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, torn = 0;
    std::thread reader([&] {
        while (!done) {
            QFile file(sandbox.handoffPath());
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != whole) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) files.WRITE_PLUGIN_CFG();
    done = true;
    reader.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace quillmere::test
