#include "window/controls.h"

namespace quillmere {

void StatusLabel::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
}

MainControls::MainControls() {
    errorBanner.setTitle(QStringLiteral("Error message"));
    errorBanner.hide();

    localAddressEdit.setEnabled(false);

    linkStatusLabel.setBackgroundColor(look::kWindowBack);
    portStatusLabel.setToolTip(QStringLiteral("Status for Virtual Serial Port COMx"));
    portStatusLabel.setBackgroundColor(look::kPortStatusBack);

    resetButton.setText(QStringLiteral("&Reset"));
    resetButton.setToolTip(QStringLiteral("Reset TCP Connection"));
    closeButton.setText(QStringLiteral("Close"));
    hideButton.setToolTip(QStringLiteral("Minimize to Tray Icon"));
}

}  // namespace quillmere
