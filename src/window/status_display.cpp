/*
 * Keeps the link status label's colour and the error banner in step with the network link, and
 * answers clicks on the help and manual pictures. The link's statusChanged signal drives the
 * colour. secondTimer, started from outside, counts seconds without a connection and shows the
 * banner once the count reaches kBannerAfterSeconds, and only a connection hides it again.
 */
#include "window/status_display.h"

#include <QApplication>

#include "bridge/maker.h"
#include "bridge/status_words.h"
#include "window/link_pointer.h"

namespace quillmere {

StatusDisplay::StatusDisplay(MainControls& controls, const NetworkLink& network,
                             Picture& helpPicture, Picture& manualPicture, LinkLabel& manualLink,
                             MessageBoxes& boxes)
    : controls_(controls), network_(network), manualLink_(manualLink), boxes_(boxes) {
    // Nothing here paints the label at construction, so the colour follows the link only from its
    // first status change on.
    connect(&network_, &NetworkLink::statusChanged, this, &StatusDisplay::onLinkStatusChanged);
    secondTimer_.setInterval(1000);
    connect(&secondTimer_, &QTimer::timeout, this, &StatusDisplay::onSecondPassed);
    connect(&helpPicture, &Picture::clicked, this, &StatusDisplay::onHelpClicked);
    connect(&manualPicture, &Picture::clicked, this, &StatusDisplay::onManualPictureClicked);
    // The hand shows over the picture from the start, as over the links.
    manualPicture.setCursor(linkPointer());
}

// There are three cases: Connect takes the well colour and hides the banner, NotStarted takes the
// palette's button colour as an unmarked label, and any other state takes the trouble colour and
// leaves the banner as it is.
void StatusDisplay::onLinkStatusChanged() {
    const LinkState state = network_.status().state;
    if (state == LinkState::Connect) {
        controls_.linkStatusLabel.setBackgroundColor(look::kWellBack);
        controls_.errorBanner.hide();
    } else if (state == LinkState::NotStarted) {
        controls_.linkStatusLabel.setBackgroundColor(
            QApplication::palette().color(QPalette::Button));
    } else {
        controls_.linkStatusLabel.setBackgroundColor(look::kTroubleBack);
    }
}

// The count never goes back down, so seconds without a connection add up across separate outages:
// 6 s before a first connection and 4 s after a later drop reach 10, and the next tick without a
// connection shows the banner. From then on each such tick shows it again instead of counting.
void StatusDisplay::onSecondPassed() {
    if (network_.status().state == LinkState::Connect) return;
    if (secondsWithoutCompanion_ >= kBannerAfterSeconds) {
        controls_.errorBanner.show();
    } else {
        ++secondsWithoutCompanion_;
    }
}

// The lines are joined with CR LF and end in a blank line, as the help box shows them.
QString StatusDisplay::supportText() {
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Custom Software Development") + crlf +
           QStringLiteral(
               "With over 15 years of experience in successfully providing Custom "
               "Software Development solutions for over 300 customers,") +
           crlf +
           QStringLiteral(
               "we have honed our processes and skills to cater to your specific "
               "business needs. ") +
           crlf +
           QStringLiteral("To request a feature, a Customize option or any kind of Software:") +
           crlf + QStringLiteral("Contact by email: ") + maker::supportEmail() + crlf + crlf;
}

void StatusDisplay::onHelpClicked() {
    boxes_.show(supportText(), QStringLiteral("Request Customize option"),
                MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
}

void StatusDisplay::onManualPictureClicked() {
    manualLink_.open();
}

}  // namespace quillmere
