/*
 * Builds the offscreen widget application once and provides a shell opener that records every
 * target, handed to the window's parts while the fixture keeps a reference to it.
 */
#include "support/window/widget_fakes.h"

#include <QApplication>

namespace quillmere::test {

void ensureWidgetApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps referring to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "quillmere-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the test program ends
}

std::optional<OpenFailure> RecordingShellOpener::open(const QString& target) {
    opened.append(target);
    if (whileOpening) whileOpening();
    if (!fails) return std::nullopt;
    return OpenFailure{OpenFailure::Code::HandlerMissing, QStringLiteral("no handler")};
}

FakeWindowParts::FakeWindowParts() : shell(*new RecordingShellOpener) {
    // parts.shell takes ownership of the opener, and shell stays a reference to it after the parts
    // move into the window.
    parts.shell.reset(&shell);
    // Captures this, so the flag is read at each call and a test may change it later.
    parts.windowCalls.notificationAreaAvailable = [this] { return notificationArea; };
}

}  // namespace quillmere::test
