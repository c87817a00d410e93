#include "window/state_view.h"

namespace quillmere {

namespace {

void showText(QLineEdit& box, const QString& text) {
    if (box.text() != text) box.setText(text);
}

// Keeps `box` showing the text that `changed` announces, and hands every edit to `edit`.
template <typename Link>
void bindBox(QLineEdit& box, Link& link, QString (Link::*text)() const,
             void (Link::*changed)(const QString&), void (Link::*edit)(const QString&)) {
    showText(box, (link.*text)());
    QObject::connect(&link, changed, &box, [&box](const QString& shown) { showText(box, shown); });
    QObject::connect(&box, &QLineEdit::textChanged, &link, edit);
}

// A status label's tooltip and accessible description: what it is the status of, and why the
// link or the port is in that state on a line of its own (not twice where the tip is the reason
// already, as a socket's error is).
void explain(StatusLabel& label, const QString& tip, QLatin1String description,
             const QString& reason) {
    const QString why = reason.isEmpty() || reason == tip ? QString() : QLatin1Char('\n') + reason;
    label.setToolTip(tip + why);
    label.setAccessibleDescription(description + why);
}

}  // namespace

StateView::StateView(MainControls& controls, SerialLink& serial, NetworkLink& network)
    : controls_(controls), serial_(serial), network_(network) {
    bindBox(controls_.tcpPortEdit, network_, &NetworkLink::tcpPortText,
            &NetworkLink::tcpPortTextChanged, &NetworkLink::setTcpPortText);
    bindBox(controls_.comNumberEdit, serial_, &SerialLink::comNumberText,
            &SerialLink::comNumberTextChanged, &SerialLink::setComNumberText);
    bindBox(controls_.comSettingsEdit, serial_, &SerialLink::settingsText,
            &SerialLink::settingsTextChanged, &SerialLink::setSettingsText);
    showText(controls_.localAddressEdit, network_.localAddress());
    connect(&network_, &NetworkLink::localAddressChanged, &controls_.localAddressEdit,
            [this](const QString& address) { showText(controls_.localAddressEdit, address); });

    // The colours before the first change are the window's own (see MainControls).
    showLinkStatus();
    controls_.portStatusLabel.setText(word(serial_.status().state));
    explain(controls_.portStatusLabel, look::kPortStatusTip, look::kPortStatusDescription,
            serial_.status().reason);
    connect(&network_, &NetworkLink::statusChanged, this, &StateView::showLinkStatus);
    connect(&serial_, &SerialLink::statusChanged, this, &StateView::showPortStatus);
    connect(&controls_.resetButton, &QPushButton::clicked, &network_, &NetworkLink::requestReset);
}

void StateView::showLinkStatus() {
    const LinkStatus status = network_.status();
    controls_.linkStatusLabel.setText(word(status.state));
    explain(controls_.linkStatusLabel, network_.detail(), look::kLinkStatusDescription,
            status.reason);
}

void StateView::showPortStatus() {
    const PortStatus status = serial_.status();
    controls_.portStatusLabel.setText(word(status.state));
    explain(controls_.portStatusLabel, look::kPortStatusTip, look::kPortStatusDescription,
            status.reason);
    controls_.portStatusLabel.setBackgroundColor(
        status.state == PortState::Open ? look::kWellBack : look::kTroubleBack);
}

}  // namespace quillmere
