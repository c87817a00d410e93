/*
 * Connects the link status caption, the banner timer and two pictures to their handlers. Every
 * caption change recolours the status label: green when connected, which also hides the error
 * banner, the application's button colour when not started, and red for any other word. Each
 * banner timer tick while not connected raises a count kept as text in the timer's Tag, and shows
 * the banner once the count reaches kBannerAfterTicks. The support picture opens a message box and
 * the manual picture acts as a press on the manual link.
 */
#include "window/status_display.h"

#include <QApplication>

#include "status/status_words.h"
#include "text/numeric_text.h"
#include "window/link_pointer.h"
#include "window/maker.h"

namespace quillmere {

StatusDisplay::StatusDisplay(MainControls& controls, Picture& B_HLP, Picture& PIC_MANUAL,
                             URLLink& LNK_MANUAL_, MessageBoxes& boxes)
        : controls_(controls), LNK_MANUAL(LNK_MANUAL_), boxes_(boxes) {
    connect(&controls_.AFF_TCP_STATUS, &CaptionLabel::changed, this,
            &StatusDisplay::AFF_TCP_STATUS_Change);
    connect(&controls_.TIM_MSG, &QTimer::timeout, this, &StatusDisplay::TIM_MSG_Timer);
    connect(&B_HLP, &Picture::clicked, this, &StatusDisplay::B_HLP_Click);
    connect(&PIC_MANUAL, &Picture::clicked, this, &StatusDisplay::PIC_MANUAL_Click);
    // The hand shows over the picture from the start, as over the links.
    PIC_MANUAL.setCursor(linkPointer());
}

void StatusDisplay::AFF_TCP_STATUS_Change() {
    const QString status = controls_.AFF_TCP_STATUS.caption();
    if (status == link_status::kConnect) {
        controls_.AFF_TCP_STATUS.setBackColor(look::kGreen);
        controls_.FR_ERROR.hide();
    } else if (status == link_status::kNotStarted) {
        // The application palette's button colour, not the window's form background.
        controls_.AFF_TCP_STATUS.setBackColor(QApplication::palette().color(QPalette::Button));
    } else {
        controls_.AFF_TCP_STATUS.setBackColor(look::kRed);
    }
}

void StatusDisplay::TIM_MSG_Timer() {
    // While connected the count does not advance.
    if (controls_.AFF_TCP_STATUS.caption() == link_status::kConnect) return;
    const double ticks = readNumber(controls_.TIM_MSG.Tag);
    // From here on the count stays put and every tick shows the banner again.
    if (ticks >= kBannerAfterTicks) {
        controls_.FR_ERROR.show();
    } else {
        // The count is written back as whole-number text, for example Tag "2" becomes "3".
        controls_.TIM_MSG.Tag = QString::number(qRound64(ticks) + 1);
    }
}

QString StatusDisplay::supportText() {
    // Lines are separated by CRLF, and the text ends with an empty line after the address.
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("Custom Software Development") + crlf +
           QStringLiteral("With over 15 years of experience in successfully providing Custom "
                          "Software Development solutions for over 300 customers,") +
           crlf +
           QStringLiteral("we have honed our processes and skills to cater to your specific "
                          "business needs. ") +
           crlf + QStringLiteral("To request a feature, a Customize option or any kind of Software:") +
           crlf + QStringLiteral("Contact by email: ") + maker::supportEmail() + crlf + crlf;
}

void StatusDisplay::B_HLP_Click() {
    boxes_.show(supportText(), QStringLiteral("Request Customize option"),
                MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None);
}

// Hands the click to the manual link's own mouse-down handler, so the picture opens what the link
// opens.
void StatusDisplay::PIC_MANUAL_Click() { LNK_MANUAL.lblURL_MouseDown(1, 1, 1.0f, 1.0f); }

}  // namespace quillmere
