#include <cerrno>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/program.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// The program: the bridge alone where there is no display. Where there is one, it becomes the
// window program at once, before it touches anything, so that a machine without a display never
// loads the window's libraries; where that is not installed, it goes on alone.

namespace {

#ifdef Q_OS_UNIX
// Replaces this program by the window program beside it: in the same folder (the build folder),
// or where it is installed. Returns only when neither can be started, with why: the bridge
// package runs without the window package.
QString becomeTheWindowProgram(char* argv[]) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return QStringLiteral("the window program was not found");
    std::string folder(self, static_cast<size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    int error = ENOENT;
    for (const std::string& path :
         {folder + "quillmere-window", folder + QUILLMERE_INSTALLED_WINDOW_PROGRAM}) {
        ::execv(path.c_str(), argv);
        if (errno != ENOENT) error = errno;
    }
    if (error == ENOENT) return QStringLiteral("quillmere-window is not installed");
    quillmere::writeProgramLine(quillmere::LineSeverity::Warning,
                                QStringLiteral("cannot start the window program: ") +
                                    QString::fromLocal8Bit(std::strerror(error)));
    return QStringLiteral("the window program did not start");
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    QString withoutWindow;
#ifdef Q_OS_UNIX
    if (quillmere::startsTheProgram(argc, argv) && quillmere::displayIsReachable())
        withoutWindow = becomeTheWindowProgram(argv);
#endif
    return quillmere::runProgram(argc, argv, nullptr, withoutWindow);
}
