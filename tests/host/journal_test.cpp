/*
 * Checks that journal output gets a priority prefix such as "<3>" on every line, and that
 * standardErrorIsJournal accepts JOURNAL_STREAM only when it is exactly "device:inode" of whatever
 * descriptor 2 refers to at the time of the call. The fixture points descriptor 2 at a new file in
 * a temporary folder and records that file's device and inode. When each test ends, it puts the
 * real standard error back and clears the variable.
 */
#include "host/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

namespace quillmere {
namespace {

TEST(Journal, PrefixesEachLineWithItsPriority) {
    const struct {
        LineSeverity severity;
        const char* prefix;
    } cases[] = {
        {LineSeverity::Error, "<3>"},
        {LineSeverity::Warning, "<4>"},
        {LineSeverity::Notice, "<5>"},
        {LineSeverity::Info, "<6>"},
    };
    for (const auto& c : cases) {
        const std::string p = c.prefix;
        EXPECT_EQ(journalPrefix(c.severity).toStdString(), p);
        EXPECT_EQ(withJournalPrefix(c.severity, "quillmere: serial PORT OPEN\n").toStdString(),
                  p + "quillmere: serial PORT OPEN\n");
        // Each line gets its own prefix, an empty line included; a final line without a break is
        // prefixed too, and a trailing break starts no further line.
        EXPECT_EQ(withJournalPrefix(c.severity, "one\ntwo\n\nlast").toStdString(),
                  p + "one\n" + p + "two\n" + p + "\n" + p + "last");
        // Empty text stays empty: no prefix without a line.
        EXPECT_EQ(withJournalPrefix(c.severity, "").toStdString(), "");
    }
}

// Standard error is the journal only when JOURNAL_STREAM names the very file descriptor 2 is.
class StandardErrorTest : public ::testing::Test {
  protected:
    StandardErrorTest() {
        // Kept so the destructor can put the real standard error back after dup2 replaces
        // descriptor 2.
        saved_ = ::dup(2);
        const QByteArray path = QFile::encodeName(dir_.filePath("stderr"));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::dup2(fd, 2), 2);
        ::close(fd);
        // Read from descriptor 2 itself, so the numbers are those the code under test sees.
        struct stat st {};
        EXPECT_EQ(::fstat(2, &st), 0);
        device_ = static_cast<unsigned long long>(st.st_dev);
        inode_ = static_cast<unsigned long long>(st.st_ino);
    }
    ~StandardErrorTest() override {
        ::dup2(saved_, 2);
        ::close(saved_);
        unsetenv("JOURNAL_STREAM");
    }
    std::string stream(unsigned long long device, unsigned long long inode) const {
        return std::to_string(device) + ":" + std::to_string(inode);
    }

    QTemporaryDir dir_;
    int saved_ = -1;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};

TEST_F(StandardErrorTest, IsTheJournalWhenTheStreamMatches) {
    setenv("JOURNAL_STREAM", stream(device_, inode_).c_str(), 1);
    EXPECT_TRUE(standardErrorIsJournal());
}

TEST_F(StandardErrorTest, IsNotTheJournalOtherwise) {
    struct stat before {};
    // The saved descriptor still refers to the file standard error was before the fixture replaced
    // it.
    ASSERT_EQ(::fstat(saved_, &before), 0);
    const std::string cases[] = {
        stream(device_, inode_ + 1),
        stream(device_ + 1, inode_),
        // Standard error redirected since the journal was given it.
        stream(before.st_dev, before.st_ino),
        std::to_string(inode_),
        stream(device_, inode_) + ":1",
        // Appended, not `":" + text`: GCC 12 at -O3 takes that prepend for an overlapping copy
        // (-Werror=restrict, a false alarm).
        std::string(":").append(std::to_string(inode_)),
        std::to_string(device_) + ":" + std::to_string(inode_) + "x",
        "",
    };
    for (const std::string& value : cases) {
        setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_FALSE(standardErrorIsJournal()) << value;
    }
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(standardErrorIsJournal());
}

}  // namespace
}  // namespace quillmere
