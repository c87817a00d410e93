// The developer diagnostics of the built program: Qt's logging categories, off unless
// QT_LOGGING_RULES switches them on, written to standard error beside the status lines, which stay
// as they are.

#include <gtest/gtest.h>

#include <optional>

#include "support/bridge_fixture.h"
#include "support/program.h"
#include "support/pty.h"

namespace quillmere::test {
namespace {

const QStringList kCategories = {"quillmere.serial", "quillmere.network", "quillmere.settings",
                                 "quillmere.bridge"};

// The categories that wrote a line: Qt's handler leads each with its category.
QStringList categoriesSaid(const QByteArray& errors) {
    QStringList said;
    for (const QString& category : kCategories) {
        if (errors.startsWith(category.toLatin1() + ": ") ||
            errors.contains('\n' + category.toLatin1() + ": "))
            said << category;
    }
    return said;
}

// The lines users read: the program's own, each led by its name.
QList<QByteArray> statusLines(const QByteArray& errors) {
    QList<QByteArray> lines;
    for (const QByteArray& line : errors.split('\n'))
        if (line.startsWith("quillmere: ")) lines << line;
    return lines;
}

class Diagnostics : public ::testing::Test, protected WithApplication {};

TEST_F(Diagnostics, OnlyTheCategoriesSwitchedOnSpeakAndTheStatusLinesStayAsTheyAre) {
    struct Case {
        const char* name;
        QString rules;  // QT_LOGGING_RULES; empty: unset
        QStringList said;
    };
    const Case cases[] = {
        {"unset", "", {}},
        {"one category", "quillmere.network.debug=true", {"quillmere.network"}},
        {"all of them", "quillmere.*.debug=true", kCategories},
        {"all but one",
         "quillmere.*.debug=true;quillmere.serial.debug=false",
         {"quillmere.network", "quillmere.settings", "quillmere.bridge"}},
        {"Qt's own only", "qt.*.debug=false", {}},
    };
    Sandbox sandbox;
    Pty pty;
    ASSERT_TRUE(pty.linkAsCom(sandbox.prefix(), 1));
    const quint16 port = freeTcpPort();
    sandbox.writeSettings(QString::number(port), "1", "9600,N,8,1");
    std::optional<QList<QByteArray>> unswitched;  // the status lines without diagnostics
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(sandbox,
                        {c.rules.isEmpty() ? "QT_LOGGING_RULES" : "QT_LOGGING_RULES=" + c.rules});
        // Start-up gives each category something to tell: the settings read, the device opened,
        // listening begun, the hand-off file written.
        ASSERT_TRUE(program.start()) << program.errorOutput().constData();
        EXPECT_EQ(program.terminate(), 0);
        const QByteArray errors = program.errorOutput();
        EXPECT_EQ(categoriesSaid(errors).join(", ").toStdString(), c.said.join(", ").toStdString())
            << errors.constData();
        if (!unswitched) unswitched = statusLines(errors);
        EXPECT_EQ(statusLines(errors), *unswitched) << errors.constData();
    }
}

}  // namespace
}  // namespace quillmere::test
