#pragma once

#include <QObject>
#include <QTimer>

#include "bridge/message_boxes.h"
#include "bridge/network_link.h"
#include "window/controls.h"
#include "window/link_label.h"
#include "window/pictures.h"

namespace quillmere {

// What the main window shows of the link: the status colour, the error banner that comes up when
// the companion has not connected for long enough, and the support and manual pictures.
class StatusDisplay : public QObject {
    Q_OBJECT
  public:
    // Seconds without a connection before the banner comes up; counted over the whole run.
    static constexpr int kBannerAfterSeconds = 10;

    StatusDisplay(MainControls& controls, const NetworkLink& network, Picture& helpPicture,
                  Picture& manualPicture, LinkLabel& manualLink, MessageBoxes& boxes);

    // Only a connected link is green; a connection hides the banner.
    void onLinkStatusChanged();
    // Every second of secondTimer: counts it if there is no connection, and shows the banner after
    // enough of them.
    void onSecondPassed();
    void onHelpClicked();
    // The same as a left press on the manual link.
    void onManualPictureClicked();

    static QString supportText();

    // The seconds without a connection counted so far; never above kBannerAfterSeconds.
    int secondsWithoutCompanion() const { return secondsWithoutCompanion_; }

    // Started and stopped with the window.
    QTimer& secondTimer() { return secondTimer_; }

  private:
    // A hook for tests alone, reached through WindowTestAccess
    // (tests/support/window/window_test_access.h).
    friend struct WindowTestAccess;
    void setSecondsWithoutCompanion(int seconds) { secondsWithoutCompanion_ = seconds; }

    MainControls& controls_;
    const NetworkLink& network_;
    LinkLabel& manualLink_;
    MessageBoxes& boxes_;
    QTimer secondTimer_;
    int secondsWithoutCompanion_ = 0;
};

}  // namespace quillmere
