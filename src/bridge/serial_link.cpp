#include "bridge/serial_link.h"

#include "wire/numeric_text.h"

namespace quillmere {

SerialLink::SerialLink(SerialPort& serialPort) : serialPort_(serialPort) {
    // A device that fails while open (unplugged, hung up) is reopened at once, or shows as
    // "PORT ERROR" and is retried until it comes back.
    connect(&serialPort_, &SerialPort::deviceFailed, this, &SerialLink::portFailed);
    retry_.setInterval(kRetryIntervalMs);
    connect(&retry_, &QTimer::timeout, this, [this] { reopen(true); });
    edits_.setSingleShot(true);
    edits_.setInterval(kEditQuietMs);
    connect(&edits_, &QTimer::timeout, this, &SerialLink::applyEdits);
}

void SerialLink::setComNumberText(const QString& text) {
    if (text == comNumberText_) return;
    comNumberText_ = text;
    comNumber_ = readInt16(text);
    comNumberProblem_.clear();
    emit comNumberTextChanged(text);
    edits_.start();
}

void SerialLink::setSettingsText(const QString& text) {
    if (text == settingsText_) return;
    settingsText_ = text;
    settings_ = parseSerialSettings(text);
    settingsProblem_.clear();
    emit settingsTextChanged(text);
    edits_.start();
}

void SerialLink::applyEdits() {
    // New line settings for the device that is open go to it as it stays open: closing and
    // opening would drop its modem lines, and reset a board that resets on DTR.
    if (serialPort_.isOpen() && comNumber_ == serialPort_.comNumber() && settings_ &&
        serialPort_.applySettings(*settings_)) {
        setStatus(PortState::Open, status_reason::portOpen(portName(), settingsText_));
        return;
    }
    reopen(false);
}

void SerialLink::reopenPort() {
    reopen(false);
}

void SerialLink::reopen(bool recovering) {
    edits_.stop();
    // Closing a closed port is harmless.
    serialPort_.close();
    if (const QString failure = openPort(); !failure.isEmpty()) {
        showPortError(failure);
        return;
    }
    retry_.stop();
    recovering_ = recovering;
    openedAt_.start();
    setStatus(PortState::Open, status_reason::portOpen(portName(), settingsText_));
    // Told once, not at every reopening of the same device.
    if (const QString refusal = serialPort_.lineRefusal(); refusal != lineRefusal_) {
        lineRefusal_ = refusal;
        if (!refusal.isEmpty()) emit lineRefused(portName() + QStringLiteral(": ") + refusal);
    }
}

void SerialLink::portFailed(const QString& reason) {
    if (recovering_ && openedAt_.elapsed() < retry_.interval()) {
        serialPort_.close();
        showPortError(status_reason::portFailed(portName(), reason));
        return;
    }
    reopen(true);
}

void SerialLink::setStatus(PortState state, const QString& reason) {
    status_ = {state, reason};
    emit statusChanged();
}

void SerialLink::showPortError(const QString& reason) {
    setStatus(PortState::Error, reason);
    if (!retry_.isActive()) retry_.start();
}

QString SerialLink::openPort() {
    comNumberProblem_.clear();
    settingsProblem_.clear();
    if (!comNumber_ || !serialPort_.selectDevice(*comNumber_)) {
        comNumberProblem_ = QStringLiteral("names no port: COM numbers run from 1 to 32767");
        return status_reason::noSuchPort(comNumberText_);
    }
    if (!settings_ || !serialPort_.applySettings(*settings_)) {
        settingsProblem_ = QStringLiteral("cannot be used: ") +
                           (settings_ ? QStringLiteral("the device refused them")
                                      : serialSettingsProblem(settingsText_));
        return status_reason::unusableSettings(settingsText_);
    }
    if (!serialPort_.open()) return status_reason::portFailed(portName(), serialPort_.errorText());
    return {};
}

QString SerialLink::portName() const {
    return status_reason::portName(serialPort_.comNumber(), serialPort_.devicePath());
}

void SerialLink::stop() {
    edits_.stop();
    retry_.stop();
}

}  // namespace quillmere
