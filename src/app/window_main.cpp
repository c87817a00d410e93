#include <QApplication>
#include <QGuiApplication>

#include "app/bridge_host.h"
#include "app/program.h"
#include "app/real_parts.h"
#include "host/termination.h"
#include "window/main_window.h"
#include "window/message_box.h"
#include "window/tray_icon.h"
#include "window/window_system.h"

// The window program: the bridge under its window and tray icon. The program proper hands over to
// it where a display can be reached; run without one, it runs the bridge alone as well.

namespace {

int runWithWindow(int argc, char* argv[], const quillmere::Environment& environment,
                  quillmere::SingleInstance& instance, quillmere::SingleInstance::Claim claim) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // The window hides to the tray; only the Close button or the system ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    quillmere::BridgeParts parts = quillmere::realBridgeParts(environment);
    parts.boxes =
        quillmere::makeDesktopMessageBoxes([write = parts.statusLines](const QString& line) {
            write(quillmere::LineSeverity::Warning, line);
        });
    quillmere::Bridge bridge(std::move(parts));
    quillmere::MainWindow window(bridge, quillmere::WindowParts::real());
    quillmere::TerminationRequests termination;
    QObject::connect(&termination, &quillmere::TerminationRequests::requested, &window,
                     &quillmere::MainWindow::shutDown);
    // The desktop session ending ends the program too.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                     &quillmere::MainWindow::shutDown);
    instance.setHasWindow(true);
    QObject::connect(&instance, &quillmere::SingleInstance::showRequested, &window, [&window] {
        if (quillmere::TrayIcon::isOnScreen(window)) {
            quillmere::bringToFront(window);
        } else {
            window.toggleWindow();
        }
    });
    quillmere::BridgeHost host(bridge, instance, claim, environment.trace);
    window.startUp();
    host.started();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    return quillmere::runProgram(argc, argv, runWithWindow);
}
