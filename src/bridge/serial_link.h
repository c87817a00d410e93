#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>

#include "bridge/status_words.h"
#include "device/serial_port.h"
#include "device/serial_settings.h"

namespace quillmere {

// The keeper of the serial port: opens the port as the COM number and the serial settings say,
// reopening it once an edit of either has stayed unchanged for a moment, and tries a failed port
// again. Holds the port status and the two texts the user typed, each read once when it changes.
// The data that passes the port is the paths' (DeviceToCompanion, CompanionToDevice).
class SerialLink : public QObject {
    Q_OBJECT
  public:
    // While the port status is "PORT ERROR" the port is tried again this often, so a device that
    // was unplugged comes back on its own. A device that fails while open is tried once at once;
    // when the port so reopened (or reopened by a retry) fails again within this time, the next
    // attempt waits for the retry, so a device that fails as soon as it opens is not reopened in a
    // loop.
    static constexpr int kRetryIntervalMs = 5000;
    // How long an edited text must stay as it is before the port follows it: typing "12" must not
    // open COM 1 on the way, and each opening toggles the device's modem lines.
    static constexpr int kEditQuietMs = 500;

    explicit SerialLink(SerialPort& serialPort);

    // The texts as typed: "1", "9600,N,8,1". The port follows a change once the texts have stayed
    // unchanged for kEditQuietMs: settings for the device that is open are applied to it as it
    // stays open, anything else reopens it. The same text again changes nothing.
    void setComNumberText(const QString& text);
    void setSettingsText(const QString& text);
    QString comNumberText() const { return comNumberText_; }
    QString settingsText() const { return settingsText_; }
    // The COM number the text reads as; nullopt where it reads as no 16-bit number.
    std::optional<qint16> comNumber() const { return comNumber_; }
    // Why the port cannot follow the texts as typed, as the last attempt found: "names no port:
    // ...", "cannot be used: ...". Empty for a text that could be used, or has not been tried
    // since it was typed.
    QString comNumberProblem() const { return comNumberProblem_; }
    QString settingsProblem() const { return settingsProblem_; }

    PortStatus status() const { return status_; }
    // Whether an edited text waits to stay unchanged before the port follows it.
    bool isEditPending() const { return edits_.isActive(); }

    // Closes the port and opens it again with the COM number and settings at once, without waiting
    // for an edit to stay unchanged; the outcome shows as "PORT OPEN" or "PORT ERROR".
    void reopenPort();

    // Stops the edits and the retries, for the end of the program.
    void stop();

  signals:
    // The port status was set, also to the same state (the retries).
    void statusChanged();
    // A text changed, by the user's typing or from the settings file.
    void comNumberTextChanged(const QString& text);
    void settingsTextChanged(const QString& text);
    // The port opened, but the device refused part of the line control: "COM 1 = /dev/pts/3: the
    // device could not hold DTR low (...)".
    void lineRefused(const QString& text);

  private:
    // Tests shorten its timers through TestAccess (tests/support/test_access.h).
    friend struct TestAccess;

    // The edited texts stayed unchanged for kEditQuietMs: the port follows them.
    void applyEdits();
    // reopenPort's work; `recovering` tells whether the port is reopened after a failure.
    void reopen(bool recovering);
    // Gives the port the number and settings and opens it; says why it failed, or returns an
    // empty text.
    QString openPort();
    void portFailed(const QString& reason);
    void setStatus(PortState state, const QString& reason = {});
    void showPortError(const QString& reason);
    QString portName() const;

    SerialPort& serialPort_;
    PortStatus status_;
    QString comNumberText_ = QStringLiteral("1");
    std::optional<qint16> comNumber_ = 1;
    QString settingsText_ = QStringLiteral("9600,N,8,1");
    std::optional<SerialSettings> settings_ = SerialSettings{};
    QString comNumberProblem_;
    QString settingsProblem_;
    QTimer retry_;
    QTimer edits_;         // runs from an edit of either text until the port follows it
    QString lineRefusal_;  // what the device refused of the line control, as last told
    // Whether the port's last opening was made to recover from a failure (the attempt at once or a
    // retry), and when it was.
    bool recovering_ = false;
    QElapsedTimer openedAt_;
};

}  // namespace quillmere
