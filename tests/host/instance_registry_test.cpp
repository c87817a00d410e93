// The list of running Quillmeres in the user's runtime folder: entered and taken out with the
// first start, trusted only as far as the lock in the prefix it names, and not kept at all where
// there is no runtime folder of the user's own. The built program's side is in
// tests/e2e/status_test.cpp.

#include "host/instance_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <optional>
#include <string>

#include "host/single_instance.h"
#include "support/fakes.h"
#include "support/program.h"

namespace quillmere::test {
namespace {

// The prefixes listed, one a line, as gtest shows them readably.
std::string running() {
    return runningPrefixes().join(QLatin1Char('\n')).toStdString();
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

class InstanceRegistryTest : public ::testing::Test, protected WithApplication {
  protected:
    QString folder() const { return sandbox.runtime() + "/quillmere"; }
    QString entryOf(const QString& prefix) const {
        return folder() + "/" + SingleInstance::prefixKey(prefix);
    }
    QString canonical() const { return QFileInfo(sandbox.prefix()).canonicalFilePath(); }

    Sandbox sandbox;
};

TEST_F(InstanceRegistryTest, TheFirstIsListedWhileItHoldsTheLock) {
    EXPECT_EQ(registryFolder().toStdString(), folder().toStdString());
    EXPECT_EQ(running(), "");
    {
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        ASSERT_TRUE(first.enterRunning()) << first.errorString().toStdString();
        EXPECT_EQ(modeOf(folder()), S_IFDIR | 0700);
        EXPECT_EQ(sandbox.readFile(entryOf(sandbox.prefix())), canonical().toLocal8Bit() + "\n");
        // However the prefix is spelt, it is one entry.
        QString error;
        EXPECT_TRUE(enterRunning(sandbox.prefix() + "/../prefix/", &error));
        EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        EXPECT_EQ(running(), canonical().toStdString());
        EXPECT_EQ(running(), canonical().toStdString()) << "a live entry was removed";
    }
    EXPECT_FALSE(QFileInfo::exists(entryOf(sandbox.prefix())));
    EXPECT_EQ(running(), "");
}

// What may lie in the folder besides live entries: those of ended Quillmeres are removed, as is
// whatever claims an entry's name without being one; what is not named as an entry is left alone.
TEST_F(InstanceRegistryTest, OnlyEntriesWhosePrefixIsHeldCount) {
    SingleInstance live(sandbox.prefix());
    ASSERT_EQ(live.claim(), SingleInstance::Claim::First);
    ASSERT_TRUE(live.enterRunning());
    const QString ended = sandbox.home() + "/ended";
    const QString died = sandbox.home() + "/died";
    ASSERT_TRUE(QDir().mkpath(ended));
    // Its process number is another program's now: this test's.
    sandbox.writeFile(died + "/quillmere.lock",
                      QByteArray::number(QCoreApplication::applicationPid()) + "\nquillmere\n" +
                          QSysInfo::machineHostName().toUtf8() + "\n");
    const QByteArray livePath = canonical().toLocal8Bit();
    const struct {
        const char* name;
        QString file;                       // in the folder
        std::optional<QByteArray> content;  // nullopt: a link to the live entry
        bool removed;
    } cases[] = {
        {"its Quillmere ended", entryOf(ended), ended.toLocal8Bit() + "\n", true},
        {"its Quillmere died", entryOf(died), died.toLocal8Bit() + "\n", true},
        {"a prefix that is gone", entryOf(ended + "/gone"), ended.toLocal8Bit() + "/gone\n", true},
        {"the live prefix under another's name", entryOf(ended), livePath + "\n", true},
        {"a relative path", entryOf("prefix"), "prefix\n", true},
        {"no line end", entryOf(ended), ended.toLocal8Bit(), true},
        {"two lines", entryOf(ended), ended.toLocal8Bit() + "\n" + livePath + "\n", true},
        {"empty", entryOf(ended), "", true},
        {"not an entry's name", folder() + "/" + SingleInstance::prefixKey(ended) + ".Ab12Cd",
         livePath + "\n", false},
        {"a link", entryOf(ended), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.content) {
            sandbox.writeFile(c.file, *c.content);
        } else {
            ASSERT_TRUE(QFile::link(entryOf(sandbox.prefix()), c.file));
        }
        EXPECT_EQ(running(), canonical().toStdString());
        EXPECT_EQ(QFileInfo(c.file).exists() || QFileInfo(c.file).isSymLink(), !c.removed);
        EXPECT_TRUE(QFileInfo::exists(entryOf(sandbox.prefix()))) << "the live entry went";
        QFile::remove(c.file);
    }
}

// Without a runtime folder of the user's own nothing is written or read, and nothing is said.
TEST_F(InstanceRegistryTest, NoRuntimeFolderOfTheUsersOwnNoList) {
    const QString open = sandbox.home() + "/open";
    ASSERT_TRUE(QDir().mkpath(open));
    ASSERT_TRUE(QFile::setPermissions(open, QFile::Permissions(0x7777)));
    const QString plain = sandbox.home() + "/plain";
    sandbox.writeFile(plain, "");
    const QString elsewhere = sandbox.home() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const struct {
        const char* name;
        std::optional<QString> runtime;  // nullopt: unset
    } cases[] = {
        {"unset", std::nullopt}, {"empty", ""},
        {"relative", "runtime"}, {"missing", sandbox.home() + "/missing"},
        {"a file", plain},       {"others may write in it", open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime) {
            qputenv("XDG_RUNTIME_DIR", c.runtime->toLocal8Bit());
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(registryFolder().toStdString(), "");
        SingleInstance first(sandbox.prefix());
        ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
        EXPECT_TRUE(first.enterRunning());
        EXPECT_EQ(running(), "");
        EXPECT_FALSE(QFileInfo::exists(folder()));
        EXPECT_FALSE(QFileInfo::exists(open + "/quillmere"));
        EXPECT_FALSE(QFileInfo::exists(sandbox.home() + "/missing"));
    }

    // A list folder that is a link is not the user's own either: nothing is written through it.
    qputenv("XDG_RUNTIME_DIR", sandbox.runtime().toLocal8Bit());
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    SingleInstance first(sandbox.prefix());
    ASSERT_EQ(first.claim(), SingleInstance::Claim::First);
    EXPECT_FALSE(first.enterRunning());
    EXPECT_TRUE(first.errorString().contains(folder())) << first.errorString().toStdString();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
    sandbox.writeFile(elsewhere + "/" + SingleInstance::prefixKey(sandbox.prefix()),
                      canonical().toLocal8Bit() + "\n");
    EXPECT_EQ(running(), "");
}

}  // namespace
}  // namespace quillmere::test
