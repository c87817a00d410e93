#include <QApplication>
#include <cstdio>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "bridge/f_main.h"
#include "platform/prefix.h"
#include "platform/single_instance.h"
#include "platform/termination.h"
#include "ui/maker.h"

namespace {

constexpr const char* kUsage = "usage: quillmere [--help | --version]";

}  // namespace

int main(int argc, char* argv[]) {
#ifdef __GLIBC__
    // The serial burst (up to 4 MB) and the socket buffers are made on one thread and freed on
    // another. With glibc's defaults each thread keeps a heap of its own and, once a large block
    // has been freed, large blocks stop being mapped apart: freed memory then stays resident in
    // whichever heap it fell into. One heap, and large blocks always mapped on their own and given
    // back when freed, keep the program's peak near what it holds at once.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // The program takes no arguments beyond these two; it is configured from its window.
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            const QString version = quillmere::maker::windowCaption().section(QStringLiteral("Ver.:"), 1);
            std::printf("Quillmere %s\n", qPrintable(version));
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::printf("%s\n", kUsage);
            return 0;
        }
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }

    // Before any port or file is touched: a second program for the same prefix would fight the
    // first over the serial device, the TCP port and the files.
    const QString prefix = quillmere::quillmerePrefix();
    quillmere::SingleInstance instance(prefix);
    const quillmere::SingleInstance::Claim claim = instance.claim();
    switch (claim) {
    case quillmere::SingleInstance::Claim::First:
        break;
    case quillmere::SingleInstance::Claim::Running:
        if (instance.askFirstToShow()) {
            std::fprintf(stderr, "quillmere: already running for %s; showing its window\n",
                         qPrintable(prefix));
        } else {
            std::fprintf(stderr, "quillmere: already running for %s; its window did not answer\n",
                         qPrintable(prefix));
        }
        return 0;
    case quillmere::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "quillmere: %s; not checking for another running Quillmere\n",
                     qPrintable(instance.errorString()));
        break;
    }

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
    QObject::connect(&instance, &quillmere::SingleInstance::showRequested, &window, [&window] {
        if (!quillmere::TrayIcon::isOnScreen(window)) window.TRAY_CLICK();
    });
    if (claim == quillmere::SingleInstance::Claim::First && !instance.listen()) {
        std::fprintf(stderr, "quillmere: later starts cannot reach this one: %s\n",
                     qPrintable(instance.errorString()));
    }
    window.Form_Load();
    return QApplication::exec();
}
