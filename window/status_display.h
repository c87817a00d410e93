#pragma once

#include <QObject>

#include "desktop/message_box.h"
#include "window/controls.h"
#include "window/pictures.h"
#include "window/url_link.h"

namespace quillmere {

// What the main window shows of the link: the status colour, the error banner that comes up when
// the companion has not connected, and the support and manual pictures.
class StatusDisplay : public QObject {
    Q_OBJECT
public:
    // Ticks that find no connection before the banner comes up; counted over the whole run.
    static constexpr int kBannerAfterTicks = 10;

    StatusDisplay(MainControls& controls, Picture& B_HLP, Picture& PIC_MANUAL,
                  URLLink& LNK_MANUAL, MessageBoxes& boxes);

    // Only a connected link is green; a connection hides the banner.
    void AFF_TCP_STATUS_Change();
    // Counts ticks without a connection in TIM_MSG's tag; shows the banner after enough of them.
    void TIM_MSG_Timer();
    void B_HLP_Click();
    // The same as a left press on the manual link.
    void PIC_MANUAL_Click();

    static QString supportText();

private:
    MainControls& controls_;
    URLLink& LNK_MANUAL;
    MessageBoxes& boxes_;
};

}  // namespace quillmere
