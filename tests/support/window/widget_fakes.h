#pragma once

#include <QStringList>
#include <functional>

#include "support/fakes.h"
#include "window/main_window.h"
#include "window/shell_open.h"

// Stand-ins for what the window needs beyond the bridge, and the application widgets need.

namespace quillmere::test {

// Builds the QApplication that widgets need, once per test program (offscreen platform).
void ensureWidgetApplication();

// A first base class for fixtures whose members are widgets: builds the application before them.
struct WithWidgets {
    WithWidgets() { ensureWidgetApplication(); }
};

class RecordingShellOpener : public ShellOpener {
  public:
    std::optional<OpenFailure> open(const QString& target) override;

    QStringList opened;  // every target handed over, also those that failed
    bool fails = false;  // the handler cannot be started
    std::function<void()> whileOpening;
};

// Stand-ins for the window's own parts, with a handle to the shell once they are moved into it.
struct FakeWindowParts {
    FakeWindowParts();

    WindowParts parts;
    RecordingShellOpener& shell;
    bool notificationArea = true;  // whether the desktop has a tray
};

// The main window over a bridge of fakes.
struct FakeWindow {
    FakeBridgeParts fakes;
    FakeWindowParts windowFakes;
    Bridge bridge{std::move(fakes.parts)};
    MainWindow window{bridge, std::move(windowFakes.parts)};
};

}  // namespace quillmere::test
