/*
 * Sets up the main window's state-carrying controls with their starting texts, tooltips, colours
 * and timer intervals, and gives CaptionLabel its two setters. setCaption stores the reason before
 * it sets the text and emits changed, so any handler connected to changed reads the new reason
 * together with the new caption.
 */
#include "window/controls.h"

#include "status/status_words.h"

namespace quillmere {

void CaptionLabel::setCaption(const QString& caption, const QString& reason) {
    // Stored first, so handlers run by the emit below already see this reason.
    reason_ = reason;
    setText(caption);
    // Emitted on every call, even when the caption is the same as before.
    emit changed();
}

void CaptionLabel::setBackColor(const QColor& color) {
    backColor_ = color;
    // Without auto-fill a label paints no background, and the palette colour would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
}

MainControls::MainControls() {
    errorBanner.setTitle(QStringLiteral("Error message"));
    errorBanner.hide();

    tcpPortEdit.setText(QStringLiteral("20296"));
    comNumberEdit.setText(QStringLiteral("1"));
    comSettingsEdit.setText(QStringLiteral("9600,N,8,1"));
    localAddressEdit.setText(QStringLiteral("0.0.0.0"));
    // Disabled because the program fills this address in, not the user.
    localAddressEdit.setEnabled(false);

    linkStatusLabel.setText(link_status::kClose);
    linkStatusLabel.setToolTip(link_detail::kDesign);
    linkStatusLabel.setBackColor(look::kFormBack);
    portStatusLabel.setText(port_status::kNotApplied);
    portStatusLabel.setToolTip(QStringLiteral("Status for Virtual Serial Port COMx"));
    portStatusLabel.setBackColor(look::kPortStatusBack);

    resetButton.setText(QStringLiteral("&Reset"));
    resetButton.setToolTip(QStringLiteral("Reset TCP Connection"));
    closeButton.setText(QStringLiteral("Close"));
    hideButton.setToolTip(QStringLiteral("Minimize to Tray Icon"));

    // The serial poll runs when the port reports waiting bytes rather than every millisecond, so
    // an idle program does not wake up; a zero single-shot merges reports that come meanwhile.
    serialPollTimer.setSingleShot(true);
    serialPollTimer.setInterval(0);
    // Timer intervals in milliseconds: the watchdog and tray refresh every 5 s, the banner count
    // every 1 s, the handoff every 60 s.
    watchdogTimer.setInterval(5000);
    bannerTimer.setInterval(1000);
    handoffTimer.setInterval(60000);
    trayRefreshTimer.setInterval(5000);
}

}  // namespace quillmere
