/*
 * Checks the desktop opener two ways. First, a small shell script is written as the handler, and a
 * mailto target full of spaces and punctuation is opened through it. The script's record must show
 * that exactly one argument arrived and that it equals the target. Second, the opener is pointed
 * at a handler path that does not exist, and the test checks the failure's code, its number and
 * its message, including the package named when none is given.
 */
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
    // The record is "$#|$1", the argument count and the first argument. It is written to a .tmp
    // file and then moved into place, so the exists check in waitFor never reads a half-written
    // record.
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '%1.tmp'\nmv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    script.close();
    // Owner-execute permission is needed for the script to be started as a program.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Inner spaces, colons and trailing spaces make any splitting or trimming of the target show
    // up in the recorded count or text.
    const QString target = QStringLiteral(
        "mailto:a@b.test?subject=Request Support :Quillmere   Ver.:1.0D&body=Your Question:    ");
    DesktopShellOpener opener(handler);
    const std::optional<OpenFailure> failure = opener.open(target);
    ASSERT_FALSE(failure) << failure->description.toStdString();
    // open() returns without waiting for the handler, so the test polls until the record appears.
    ASSERT_TRUE(test::waitFor([&] { return QFile::exists(record); }));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // The leading "1|" proves that the whole target arrived as a single argument.
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), QStringLiteral("1|") + target);
}

TEST(DesktopShellOpener, AMissingHandlerIsAFailureThatSaysWhatToInstall) {
    // The second argument is the package that the failure message tells the user to install.
    DesktopShellOpener opener(QStringLiteral("/nonexistent/quillmere-open"),
                              QStringLiteral("quillmere-open-utils"));
    const std::optional<OpenFailure> failure = opener.open(QStringLiteral("https://example.test/"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, OpenFailure::Code::HandlerMissing);
    EXPECT_EQ(failure->number(), 2);
    EXPECT_EQ(failure->description,
              "No desktop handler (/nonexistent/quillmere-open) found; install the package "
              "quillmere-open-utils to open it");
    // As the program has it.
    const QString missing = QStringLiteral("quillmere-no-such-handler");
    // Built with only a handler, the opener names xdg-utils as the package to install.
    EXPECT_TRUE(DesktopShellOpener(missing)
                    .open(QStringLiteral("https://example.test/"))
                    ->description.contains("install the package xdg-utils"));
}

}  // namespace
}  // namespace quillmere
