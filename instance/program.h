#pragma once

#include "instance/single_instance.h"

// The command line and the start of the program: its options, one program per prefix, and the
// bridge alone where there is no window. The program proper and the window program both start
// here; only the window program can show a window.

namespace quillmere {

// Goes on with the window once the program holds its prefix; returns the event loop's exit code.
using WindowStart = int (*)(int argc, char* argv[], SingleInstance& instance,
                            SingleInstance::Claim claim);

// Whether a window can be shown, asked before the application object exists: not when Qt's
// offscreen platform is asked for (as the user service does), nor where no display can be reached.
bool displayIsReachable();

// True when the command line asks for the program itself rather than for one of its options.
bool startsTheProgram(int argc);

// Handles the options, takes the prefix, and runs the bridge: under a window by `startWindow` where
// a display can be reached and it is given, alone otherwise. Returns the exit code.
int runProgram(int argc, char* argv[], WindowStart startWindow);

class Bridge;
// Ends the program: stops the bridge and leaves the event loop, also when asked before the loop
// started. No handler of the bridge runs after this.
void endProgram(Bridge& bridge);
// Answers later starts and `quillmere --status` for the program that holds the lock.
void serveLaterStarts(SingleInstance& instance, SingleInstance::Claim claim, const Bridge& bridge);

}  // namespace quillmere
