/*
 * Turns argv into one CommandLine value. Qt's parser recognises the four options. Anything
 * unknown, any positional argument or more than one option is then Refused with a one-line reason,
 * and the single option left picks the Action. startsTheProgram runs the same reading so that main
 * can choose its path before any application object exists.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

namespace quillmere {

CommandLine readCommandLine(int argc, char* argv[]) {
    using Action = CommandLine::Action;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("V"), QStringLiteral("version")});
    const QCommandLineOption status(QStringLiteral("status"));
    const QCommandLineOption trace(QStringLiteral("trace"), QString(), QStringLiteral("FILE"));
    QCommandLineParser parser;
    parser.addOptions({help, version, status, trace});
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const auto refused = [](const QString& error) {
        return CommandLine{Action::Refused, {}, error};
    };
    // parse rather than process, so Qt neither prints nor exits; every failure comes back as a
    // Refused value instead.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            // Qt's sentence, "Missing value after '--trace'.", as a line like the others.
            QString error = parser.errorText();
            if (error.endsWith(QLatin1Char('.'))) error.chop(1);
            // Chops the full stop and lowers the first letter, so the sentence reads as a line
            // after the program's "quillmere: " prefix.
            return refused(error.left(1).toLower() + error.mid(1));
        }
        const QString& name = unknown.first();
        // A one-letter name such as x is shown as -x, a longer one such as foo as --foo.
        return refused(QStringLiteral("unknown option ") +
                       (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refused(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    }
    // Repeats count as well: -h --help finds two names and is refused here.
    if (parser.optionNames().size() > 1) return refused(QStringLiteral("one option at a time"));
    if (parser.isSet(help)) return {Action::Help, {}, {}};
    if (parser.isSet(version)) return {Action::Version, {}, {}};
    if (parser.isSet(status)) return {Action::Status, {}, {}};
    if (parser.isSet(trace)) {
        const QString what = parser.value(trace);
        // --trace= with nothing after the sign gives an empty value and is refused.
        if (what.isEmpty() || what.contains(QLatin1Char('\n')))
            return refused(QStringLiteral("--trace needs a file name or off"));
        if (what == QLatin1String("off")) return {Action::TraceOff, {}, {}};
        return {Action::Trace, what, {}};
    }
    // With no option, the default CommandLine stands, whose action is Start.
    return {};
}

bool startsTheProgram(int argc, char* argv[]) {
    return readCommandLine(argc, argv).action == CommandLine::Action::Start;
}

}  // namespace quillmere
