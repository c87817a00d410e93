/*
 * MainWindow wires the bridge to the window. The constructor builds the controls, state view,
 * links, view, status display and tray in member order, connects the buttons and the bridge's
 * signals, and starts the parts' timers. startUp opens the port, adds the tray icon, fills in the
 * support target, shows the window, starts listening and then hands the window to the tray's hide.
 * Ending goes from askToClose or closeEvent into shutDown, which removes the tray icon once and
 * queues endProgram; that stops the timers and passes the bridge to the free endProgram.
 */
#include "window/main_window.h"

#include <QCloseEvent>
#include <utility>

#include "bridge/maker.h"

namespace quillmere {

// Only the shell opener is made here; windowCalls keeps its desktop() default.
WindowParts WindowParts::real() {
    WindowParts parts;
    parts.shell = std::make_unique<DesktopShellOpener>();
    return parts;
}

// The list follows the declaration order, so view_ gets controls_ and both links already built,
// and status_ gets view_'s pictures.
MainWindow::MainWindow(Bridge& bridge, WindowParts parts)
    : bridge_(bridge),
      parts_(std::move(parts)),
      controls_(),
      state_(controls_, bridge_.serial(), bridge_.network()),
      manualLink_(*parts_.shell, bridge_.boxes()),
      supportLink_(*parts_.shell, bridge_.boxes()),
      view_(*this, controls_, manualLink_, supportLink_),
      status_(controls_, bridge_.network(), *view_.helpPicture, *view_.manualPicture, manualLink_,
              bridge_.boxes()),
      tray_(*this, controls_, programIcon(), parts_.windowCalls) {
    // The support link's target is set at start-up.
    manualLink_.setText(QStringLiteral("Manual"));
    // view_ already listens for textChanged, so these setText calls fit both links to their texts
    // at once, shrinking the support address if it is too long.
    manualLink_.setUrl(maker::manualUrl());
    supportLink_.setText(maker::supportEmail());
    connect(&controls_.closeButton, &QPushButton::clicked, this, &MainWindow::askToClose);
    connect(&controls_.saveButton, &QPushButton::clicked, this, [this] {
        // An empty string means the save worked; any other string is the reason, shown in an error
        // box after the note.
        const QString failure = bridge_.saveSettings();
        controls_.saveNote.say(failure.isEmpty() ? QStringLiteral("Configuration saved")
                                                 : QStringLiteral("Configuration not saved"));
        if (!failure.isEmpty())
            bridge_.boxes().show(QStringLiteral("The configuration was not saved: ") + failure,
                                 QStringLiteral("Save Configuration"), MessageBoxes::Buttons::Ok,
                                 MessageBoxes::Icon::Error);
    });
    connect(&bridge_, &Bridge::badPacket, this, &MainWindow::showBadPacketBox);
    tray_.setTroublePicture(programIcon(IconEmblem::Trouble));
    connect(&tray_, &TrayIcon::quitAsked, this, &MainWindow::askToClose);
    connect(&bridge_.network(), &NetworkLink::statusChanged, this, &MainWindow::showTroubleInTray);
    connect(&bridge_.serial(), &SerialLink::statusChanged, this, &MainWindow::showTroubleInTray);
    // Started here and stopped only in endProgram.
    for (QTimer* timer : timers()) timer->start();
}

MainWindow::~MainWindow() = default;

void MainWindow::showBadPacketBox() {
    // The flag is cleared only by the box's answer callback, so further bad packets are dropped
    // while a box is up.
    if (badPacketBoxUp_) return;
    badPacketBoxUp_ = true;
    bridge_.boxes().open(QStringLiteral("Use Korvenstaler version 6.0A or more"),
                         QStringLiteral("Korvenstaler BAD version !"), MessageBoxes::Buttons::Ok,
                         MessageBoxes::Icon::Error, this,
                         [this](MessageBoxes::Answer) { badPacketBoxUp_ = false; });
}

void MainWindow::showTroubleInTray() {
    const LinkStatus link = bridge_.network().status();
    const PortStatus port = bridge_.serial().status();
    // Any Error state shows both lines. For example, a link in Error and a port that is fine give
    // "TCP connection: " plus the link's text, a line break, then "Serial port: " plus the port's
    // text. Otherwise an empty text clears the trouble.
    if (link.state != LinkState::Error && port.state != PortState::Error) {
        tray_.showTrouble({});
        return;
    }
    // As the status lines give them.
    tray_.showTrouble(QStringLiteral("TCP connection: ") + statusText(link) +
                      QStringLiteral("\nSerial port: ") + statusText(port));
}

void MainWindow::startUp() {
    bridge_.openPort();
    tray_.add();
    tray_.setListedInTaskList(true);
    // The mailto subject carries the window title that view_ set.
    supportLink_.setUrl(QStringLiteral("mailto:") + maker::supportEmail() +
                        QStringLiteral("?subject=Request Support :") + windowTitle() +
                        QStringLiteral("&body=Your Question:    "));
    show();
    bridge_.startListening();
    tray_.hideWindow();
}

void MainWindow::askToClose() {
    bridge_.boxes().open(QStringLiteral("Are you sure you want to terminate the process ?"),
                         QStringLiteral("Terminate the process"), MessageBoxes::Buttons::YesNo,
                         MessageBoxes::Icon::None, this, [this](MessageBoxes::Answer answer) {
                             // Only Yes ends the program; any other answer leaves it running.
                             if (answer == MessageBoxes::Answer::Yes) shutDown();
                         });
}

void MainWindow::shutDown() {
    // ending_ makes repeated requests from the Close button, tray quit or the window system remove
    // the icon and queue the ending only once.
    if (ending_) return;
    ending_ = true;
    tray_.remove();
    // Once what the removal raised has been handled, so that the tray host hears of it.
    QMetaObject::invokeMethod(this, &MainWindow::endProgram, Qt::QueuedConnection);
}

void MainWindow::endProgram() {
    // Stopped first, so no tick runs while the bridge is being ended.
    for (QTimer* timer : timers()) timer->stop();
    quillmere::endProgram(bridge_);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignored, so the window stays up while shutDown queues the ending.
    event->ignore();
    shutDown();
}

}  // namespace quillmere
