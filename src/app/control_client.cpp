#include "app/control_client.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/exit_status.h"
#include "app/program.h"
#include "device/prefix.h"
#include "host/instance_registry.h"
#include "host/single_instance.h"

namespace quillmere {

namespace {

// A request to the running Quillmere, and how its answer, or that none runs, is told.
struct Request {
    QStringList options;  // the options asked with, as given again to ask another prefix
    std::function<SingleInstance::Answer(SingleInstance&)> ask;
    // The exit status an answer means: with 0 it goes to standard output, else to standard error.
    std::function<int(const QByteArray& answer)> statusFor;
    // That none runs is the answer (--status): it goes to standard output.
    bool notRunningIsTheAnswer = false;
    QString notRunningHint;  // after "not running for <prefix>" when none runs at all
};

// The text as one shell word: as it stands when the shell would not take it apart, else quoted.
QString shellWord(const QString& text) {
    const auto plain = [](QChar c) {
        return c.isLetterOrNumber() || QStringLiteral("_@%+=:,./-").contains(c);
    };
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), plain)) return text;
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

// The text with every control character but the line end and the tab shown as "?": an answer is
// printed as it came only once no escape sequence in it can reach the terminal.
QString withoutControlCharacters(QString text) {
    for (QChar& c : text) {
        if (c != QLatin1Char('\n') && c != QLatin1Char('\t') &&
            c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text;
}

// The prefix to ask: this prefix when a Quillmere runs for it, else the only one running for
// another (the user service may run without the shell's WINEPREFIX), named on standard error.
// Empty when none runs, or several for other prefixes: those in `others`.
QString prefixToAsk(const QString& prefix, QStringList* others) {
    if (SingleInstance(prefix).isClaimed()) return prefix;
    *others = runningPrefixes();
    const QString key = SingleInstance::prefixKey(prefix);
    others->removeIf(
        [&key](const QString& other) { return SingleInstance::prefixKey(other) == key; });
    if (others->size() != 1) return {};
    writeProgramLine(LineSeverity::Notice,
                     QStringLiteral("not running for %1; asking the one running for %2")
                         .arg(prefix, others->first()));
    return others->first();
}

// None runs for `prefix`: says so, and with several running for other prefixes, how to ask each.
void tellNotRunning(const Request& request, const QString& prefix, const QStringList& others) {
    QStringList lines{QStringLiteral("not running for ") + prefix};
    if (others.isEmpty()) {
        lines.first() += request.notRunningHint;
    } else {
        lines.first() +=
            QStringLiteral(", but for %1 other prefixes; ask one of them:").arg(others.size());
        QStringList options;
        for (const QString& option : request.options) options << shellWord(option);
        for (const QString& other : others) {
            lines << QStringLiteral("  QUILLMERE_PREFIX=%1 quillmere %2")
                         .arg(shellWord(other), options.join(QLatin1Char(' ')));
        }
    }
    lines.first().prepend(QStringLiteral("quillmere: "));
    for (const QString& line : lines) {
        if (request.notRunningIsTheAnswer) {
            std::printf("%s\n", qPrintable(line));
        } else {
            writeStandardErrorLine(LineSeverity::Error, line);
        }
    }
}

// Asks the Quillmere running for this prefix, or else the only one running (prefixToAsk), and
// prints its answer; returns the exit status `statusFor` gives that answer, kNoAnswer when it did
// not answer, or kNotRunning when none runs (also when it ended while being asked). Only reads the
// lock: taking it, even for a moment, would turn away a program that is starting.
int askTheRunningOne(const Request& request) {
    const QString computed = quillmerePrefix();
    QStringList others;
    if (const QString prefix = prefixToAsk(computed, &others); !prefix.isEmpty()) {
        SingleInstance instance(prefix);
        const SingleInstance::Answer answer = request.ask(instance);
        if (answer.from == SingleInstance::Answer::From::First) {
            const int status = request.statusFor(answer.text);
            const QString text = withoutControlCharacters(QString::fromLocal8Bit(answer.text));
            if (status == 0) {
                std::fputs(text.toLocal8Bit().constData(), stdout);
            } else {
                writeProgramLine(LineSeverity::Error, text.trimmed());
            }
            return status;
        }
        if (answer.from == SingleInstance::Answer::From::Refused) {
            writeProgramLine(LineSeverity::Error, answer.refusal);
            return exit_status::kNoAnswer;
        }
        if (instance.isClaimed()) {
            writeProgramLine(LineSeverity::Error,
                             QStringLiteral("running for %1, but it did not answer").arg(prefix));
            return exit_status::kNoAnswer;
        }
        others.clear();  // it has ended
    }
    tellNotRunning(request, computed, others);
    return exit_status::kNotRunning;
}

}  // namespace

int printStatus() {
    // That none runs is the answer too, so it goes to standard output.
    Request request;
    request.options = QStringList{QStringLiteral("--status")};
    request.ask = [](SingleInstance& instance) { return instance.askFirstForStatus(); };
    request.statusFor = [](const QByteArray&) { return 0; };
    request.notRunningIsTheAnswer = true;
    return askTheRunningOne(request);
}

int askToTrace(const QString& what, qint64 maxFileBytes) {
    SingleInstance::TraceRequest trace;
    Request request;
    request.options = QStringList{QStringLiteral("--trace"), what};
    if (what != QLatin1String("off")) {
        trace = {what, maxFileBytes};
        // A request to watch never starts a second bridge, which would fight for the device and
        // port: the way to start one that records is told instead.
        request.notRunningHint =
            QStringLiteral("; QUILLMERE_TRACE=%1 quillmere starts one that records").arg(what);
    }
    request.ask = [&trace](SingleInstance& instance) { return instance.askFirstToTrace(trace); };
    request.statusFor = [](const QByteArray& answer) {
        return answer.startsWith("trace: ") ? exit_status::kRefused : 0;
    };
    return askTheRunningOne(request);
}

}  // namespace quillmere
