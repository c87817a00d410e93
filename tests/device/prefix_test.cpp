/*
 * Checks how the prefix folder is found from the environment, and how Windows drive C paths and
 * COM numbers map onto it. ScopedEnv saves each variable before changing it and restores them all
 * when it is destroyed. That lets the fixture and each table case set HOME and the prefix
 * variables without leaking into other tests. The fixture points HOME at a temporary folder and
 * clears the three prefix variables.
 */
#include "device/prefix.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "device/com_device.h"

// Lets googletest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace quillmere {
namespace {

// Sets or removes environment variables for one scope and puts the old values back afterwards.
class ScopedEnv {
  public:
    ~ScopedEnv() {
        // Restored in reverse, so if a variable was saved twice, the value saved first is the one
        // left.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->wasSet)
                qputenv(it->name.constData(), it->value);
            else
                qunsetenv(it->name.constData());
        }
    }
    void set(const char* name, const QString& value) {
        save(name);
        qputenv(name, value.toLocal8Bit());
    }
    void unset(const char* name) {
        save(name);
        qunsetenv(name);
    }

  private:
    struct Saved {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    void save(const char* name) {
        // The set flag is kept apart from the value so that an unset variable is restored as
        // unset, not as empty.
        saved_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
    }
    std::vector<Saved> saved_;
};

class PrefixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        env_.set("HOME", home_.path());
        env_.unset("QUILLMERE_PREFIX");
        env_.unset("WINEPREFIX");
        env_.unset("XDG_DATA_HOME");
    }
    QString home() const { return home_.path(); }

    QTemporaryDir home_;
    ScopedEnv env_;
};

TEST_F(PrefixTest, PrefixFollowsTheFirstPlaceThatIsGiven) {
    enum Wine { kNoWine, kWineWithDriveC, kWineWithoutDriveC };
    const struct {
        const char* name;
        const char* own;  // nullptr: unset
        const char* wine;
        const char* xdg;
        Wine wineFolder;
        const char* expected;  // "~" stands for the home folder
    } cases[] = {
        {"own wins", "/q/own", "/q/wine", "/q/xdg", kWineWithDriveC, "/q/own"},
        {"empty own is skipped", "", "/q/wine", nullptr, kWineWithDriveC, "/q/wine"},
        {"wine prefix", nullptr, "/q/wine", "/q/xdg", kWineWithDriveC, "/q/wine"},
        {"~/.wine with drive_c", nullptr, "", "/q/xdg", kWineWithDriveC, "~/.wine"},
        {"~/.wine without drive_c", nullptr, nullptr, "/q/xdg", kWineWithoutDriveC,
         "/q/xdg/quillmere"},
        {"xdg data home", nullptr, nullptr, "/q/xdg", kNoWine, "/q/xdg/quillmere"},
        {"default data home", nullptr, nullptr, nullptr, kNoWine, "~/.local/share/quillmere"},
        {"empty xdg is skipped", "", "", "", kNoWine, "~/.local/share/quillmere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        // Each case's ScopedEnv restores the fixture's values when its loop pass ends.
        c.own ? env.set("QUILLMERE_PREFIX", c.own) : env.unset("QUILLMERE_PREFIX");
        c.wine ? env.set("WINEPREFIX", c.wine) : env.unset("WINEPREFIX");
        c.xdg ? env.set("XDG_DATA_HOME", c.xdg) : env.unset("XDG_DATA_HOME");
        // ~/.wine is rebuilt for each case; it is chosen only when it holds drive_c.
        QDir(home() + "/.wine").removeRecursively();
        if (c.wineFolder == kWineWithDriveC) {
            ASSERT_TRUE(QDir().mkpath(home() + "/.wine/drive_c"));
        } else if (c.wineFolder == kWineWithoutDriveC) {
            ASSERT_TRUE(QDir().mkpath(home() + "/.wine"));
        }

        // Empty variables count as not given, and an XDG data home gets "quillmere" added below
        // it.
        EXPECT_EQ(quillmerePrefix(), QString::fromUtf8(c.expected).replace("~", home()));
    }
    EXPECT_FALSE(QFileInfo::exists(home() + "/.local")) << "the prefix must not be created";
}

TEST_F(PrefixTest, DriveCPathsGoBelowThePrefix) {
    env_.set("QUILLMERE_PREFIX", "/q/prefix");
    const struct {
        const char* windows;
        const char* expected;
    } cases[] = {
        {"C:\\Quendrel.CFG\\Quillmere.cfg", "/q/prefix/drive_c/Quendrel.CFG/Quillmere.cfg"},
        {"c:\\lower\\case.txt", "/q/prefix/drive_c/lower/case.txt"},
        {"C:/already/slashes", "/q/prefix/drive_c/already/slashes"},
        {"C:\\", "/q/prefix/drive_c/"},
        {"C:", "/q/prefix/drive_c"},
        {"C:file.txt", "/q/prefix/drive_c/file.txt"},
        {"relative\\name.txt", "relative/name.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windows);
        EXPECT_EQ(driveCPath(QString::fromUtf8(c.windows)), QString::fromUtf8(c.expected));
    }
}

TEST_F(PrefixTest, ComNumbersNameTheLinkedDeviceOrTheMatchingTtyS) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    env_.set("QUILLMERE_PREFIX", prefix.path());
    const QString dos = prefix.path() + "/dosdevices";
    ASSERT_TRUE(QDir().mkpath(dos));
    ASSERT_TRUE(QFile::link("/dev/pts/77", dos + "/com1"));  // dangling is fine
    ASSERT_TRUE(QFile::link("../devices/usb0", dos + "/com2"));
    QFile plain(dos + "/com3");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QFile::link("/dev/pts/78", dos + "/COM4"));  // only lower case counts
    ASSERT_TRUE(QFile::link("/dev/pts/79", dos + "/com256"));

    // A linked number names its target, with relative targets taken from the dosdevices folder; a
    // plain file names itself; without a lower-case entry the number falls back to /dev/ttyS with
    // one less (COM 4 gives ttyS3); 0 and negatives give an empty path.
    const struct {
        qint16 number;
        QString expected;
    } cases[] = {
        {1, "/dev/pts/77"},
        {2, prefix.path() + "/devices/usb0"},
        {3, dos + "/com3"},
        {4, "/dev/ttyS3"},
        {5, "/dev/ttyS4"},
        {256, "/dev/pts/79"},
        {32767, "/dev/ttyS32766"},
        {0, ""},
        {-1, ""},
        {-32768, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // cleanPath removes the ".." of the relative link target, so the paths compare as written.
        EXPECT_EQ(QDir::cleanPath(comDevicePath(c.number)), c.expected);
    }
}

}  // namespace
}  // namespace quillmere
