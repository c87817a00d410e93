#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>

namespace quillmere::test {

using namespace std::chrono_literals;

// A folder of its own for the program: its prefix (drive_c, dosdevices), a home folder and a
// runtime folder, so that nothing touches the real ones. Also sets QUILLMERE_PREFIX and
// XDG_RUNTIME_DIR for code under test in this process while it lives.
class Sandbox {
  public:
    // COM 1 to this number lead to no device until a test links them to a pseudo-terminal.
    static constexpr int kLinkedComNumbers = 32;

    Sandbox();
    ~Sandbox();

    QString prefix() const;
    QString home() const;
    QString runtime() const;       // XDG_RUNTIME_DIR: mode 0700, as the system makes it
    QString settingsPath() const;  // the settings file in the prefix's drive C
    QString handoffPath() const;   // the hand-off file for the companion

    // Writes the settings file: each text followed by CR LF, one byte per character.
    void writeSettings(const QString& port, const QString& comNumber, const QString& comSettings);
    // Writes the bytes as the whole file, making its folder when missing.
    void writeFile(const QString& path, const QByteArray& bytes);
    QByteArray readFile(const QString& path) const;
    // Opens every folder and file of the sandbox to every user (mode 0777), for a program run as
    // another user; not through the links, which lead to devices.
    void openToAllUsers() const;

  private:
    QTemporaryDir dir_;
    QByteArray oldPrefix_;
    QByteArray oldRuntime_;
};

// The built program, started offscreen in a sandbox.
class Program {
  public:
    // extraEnvironment: "NAME=value" sets a variable, a bare "NAME" removes it.
    explicit Program(const Sandbox& sandbox, QStringList extraEnvironment = {});
    ~Program();  // ends it if it still runs

    // Starts the program and waits until its start-up has written the hand-off file.
    bool start(std::chrono::milliseconds timeout = 10s);
    // Starts the program and waits until `ready` holds; false when it ended or timed out first.
    bool startUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout = 10s);
    // Starts the program and waits until its standard error holds `text`.
    bool startUntilSaid(const QByteArray& text, std::chrono::milliseconds timeout = 10s);
    // Runs the program with these arguments until it ends by itself, for starts that are meant
    // to end at once: the exit code, or -1 when it crashed or had not ended by the timeout (it is
    // killed then).
    int run(const QStringList& arguments = {}, std::chrono::milliseconds timeout = 10s);
    bool isRunning() const;
    qint64 pid() const;
    // Sends SIGTERM and waits for the end; the exit code, or -1 when it crashed or did not end.
    // For a program that has ended already, its exit code.
    int terminate(std::chrono::milliseconds timeout = 5s);
    // What the program wrote to standard error so far.
    QByteArray errorOutput() const;
    // The file standard error goes to, for the whole life of this object.
    QString errorFilePath() const { return errorFile_; }
    // A command that later starts go through, e.g. {"setpriv", "--reuid=65534", "--"}: it runs
    // the program in its own place (exec), so that pid() stays the program's.
    void startThrough(const QStringList& command) { wrapper_ = command; }
    // One more "NAME=value" or bare "NAME" for the environment of later starts.
    void addEnvironment(const QString& entry) { environment_ << entry; }
    // What the program wrote to standard output (kept by run() only).
    QByteArray output() const;
    // Resident memory now, in KiB (0 when not running).
    qint64 residentKiB() const;

  private:
    void launch(const QStringList& arguments, bool keepOutput);

    const Sandbox& sandbox_;
    QStringList environment_;
    QStringList wrapper_;
    QString errorFile_;
    QString outputFile_;
    std::unique_ptr<QProcess> process_;
};

}  // namespace quillmere::test
