#include "window/shell_open.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/window/widget_fakes.h"

namespace quillmere {
namespace {

// The real opener, with a stand-in handler program that records its arguments.
TEST(DesktopShellOpener, HandsTheTargetOverUnchangedWithoutWaiting) {
    test::ensureWidgetApplication();
    QTemporaryDir dir;
    const QString handler = dir.filePath(QStringLiteral("open-handler"));
    const QString record = dir.filePath(QStringLiteral("record"));
    QFile script(handler);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString target = QStringLiteral(
        "mailto:a@b.test?subject=Request Support :Quillmere   Ver.:1.0D&body=Your Question:    ");
    DesktopShellOpener opener(handler);
    QString description;
    int number = 0;
    ASSERT_TRUE(opener.open(target, &description, &number)) << description.toStdString();
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(record); }));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), QStringLiteral("1|") + target);
}

TEST(DesktopShellOpener, AMissingHandlerIsAFailure) {
    DesktopShellOpener opener(QStringLiteral("/nonexistent/quillmere-open"));
    QString description;
    int number = 0;
    EXPECT_FALSE(opener.open(QStringLiteral("https://example.test/"), &description, &number));
    EXPECT_EQ(number, DesktopShellOpener::kHandlerMissing);
    EXPECT_FALSE(description.isEmpty());
}

}  // namespace
}  // namespace quillmere
