#pragma once

#include <QObject>

#include "bridge/message_boxes.h"
#include "bridge/network_link.h"
#include "window/controls.h"
#include "window/link_label.h"
#include "window/pictures.h"

namespace quillmere {

// What the main window shows of the link: the status colour, the error banner that comes up when
// the companion has not connected, and the support and manual pictures.
class StatusDisplay : public QObject {
    Q_OBJECT
  public:
    // Ticks that find no connection before the banner comes up; counted over the whole run.
    static constexpr int kBannerAfterTicks = 10;

    StatusDisplay(MainControls& controls, const NetworkLink& network, Picture& helpPicture,
                  Picture& manualPicture, LinkLabel& manualLink, MessageBoxes& boxes);

    // Only a connected link is green; a connection hides the banner.
    void onLinkStatusChanged();
    // Counts ticks without a connection; shows the banner after enough of them.
    void onBannerTick();
    void onHelpClicked();
    // The same as a left press on the manual link.
    void onManualPictureClicked();

    static QString supportText();

    // The ticks without a connection counted so far; never above kBannerAfterTicks.
    int ticksWithoutCompanion() const { return ticksWithoutCompanion_; }
    void setTicksWithoutCompanion(int ticks) { ticksWithoutCompanion_ = ticks; }

  private:
    MainControls& controls_;
    const NetworkLink& network_;
    LinkLabel& manualLink_;
    MessageBoxes& boxes_;
    int ticksWithoutCompanion_ = 0;
};

}  // namespace quillmere
