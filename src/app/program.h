#pragma once

#include "app/environment.h"
#include "host/journal.h"
#include "host/single_instance.h"

// The start of the program: what its command line asks for, one program per prefix, and the bridge
// alone where there is no window. The program proper and the window program both start here; only
// the window program can show a window.

namespace quillmere {

// Goes on with the window once the program holds its prefix; returns the event loop's exit code.
using WindowStart = int (*)(int argc, char* argv[], const Environment& environment,
                            SingleInstance& instance, SingleInstance::Claim claim);

// Whether a window can be shown, asked before the application object exists: not when Qt's
// offscreen platform is asked for (as the user service does), nor where no display can be reached.
bool displayIsReachable();

// Handles the options, takes the prefix, and runs the bridge: under a window by `startWindow` where
// a display can be reached and it is given, alone otherwise, saying why: `withoutWindow` when
// given, else that there is no display. Returns the exit code.
int runProgram(int argc, char* argv[], WindowStart startWindow,
               const QString& withoutWindow = QString());

// Writes "quillmere: <text>" on standard error, with the journal's priority when that is the
// journal, as the status lines are written.
void writeProgramLine(LineSeverity severity, const QString& text);

}  // namespace quillmere
