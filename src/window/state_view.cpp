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
    controls_.linkStatusLabel.setText(word(network_.status().state));
    controls_.linkStatusLabel.setToolTip(network_.detail());
    controls_.portStatusLabel.setText(word(serial_.status().state));
    connect(&network_, &NetworkLink::statusChanged, this, &StateView::showLinkStatus);
    connect(&serial_, &SerialLink::statusChanged, this, &StateView::showPortStatus);
    connect(&controls_.resetButton, &QPushButton::clicked, &network_, &NetworkLink::requestReset);
}

void StateView::showLinkStatus() {
    controls_.linkStatusLabel.setText(word(network_.status().state));
    controls_.linkStatusLabel.setToolTip(network_.detail());
}

void StateView::showPortStatus() {
    const PortState state = serial_.status().state;
    controls_.portStatusLabel.setText(word(state));
    controls_.portStatusLabel.setBackgroundColor(state == PortState::Open ? look::kGreen
                                                                          : look::kRed);
}

}  // namespace quillmere
