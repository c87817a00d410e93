#pragma once

#include <QString>

// The program's command line: at most one option, read with Qt's parser before any application
// object exists.

namespace quillmere {

// What the command line asks for.
struct CommandLine {
    enum class Action { Start, Help, Version, Status, Trace, TraceOff, Refused };
    Action action = Action::Start;
    QString traceFile;  // Trace: the file, as given
    QString error;      // Refused: why, for standard error
};

// The command line as Qt's parser reads it: long and short options, `--trace=FILE` too. One
// option at most; no other argument.
CommandLine readCommandLine(int argc, char* argv[]);

// True when the command line may start the program (no option, or --trace with a file) rather than
// only ask or tell something.
bool startsTheProgram(int argc, char* argv[]);

}  // namespace quillmere
