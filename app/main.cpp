#include <QApplication>

#include "bridge/f_main.h"
#include "platform/termination.h"

int main(int argc, char* argv[]) {
    quillmere::fallBackToOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // The window hides to the tray; only the Close button or the system ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    quillmere::F_MAIN window(quillmere::Components::real());
    quillmere::TerminationRequests termination;
    QObject::connect(&termination, &quillmere::TerminationRequests::requested, &window, [&window] {
        int cancel = 0;
        window.Form_Unload(cancel);
    });
    window.Form_Load();
    return QApplication::exec();
}
