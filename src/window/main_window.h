#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "bridge/bridge.h"
#include "window/controls.h"
#include "window/link_label.h"
#include "window/main_window_view.h"
#include "window/shell_open.h"
#include "window/state_view.h"
#include "window/status_display.h"
#include "window/tray_icon.h"

namespace quillmere {

// What the window needs of the desktop beyond the bridge's parts.
struct WindowParts {
    std::unique_ptr<ShellOpener> shell;  // opens the manual and support links
    TrayIcon::WindowCalls windowCalls = TrayIcon::WindowCalls::desktop();  // for the tray toggle

    static WindowParts real();
};

// The main window over the bridge: owner of every control, the tray icon and the links to the
// maker; it shows the bridge's state and hands it the user's edits, and it starts the program up
// and ends it where there is a display. It holds no bridging logic of its own.
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    MainWindow(Bridge& bridge, WindowParts parts);
    ~MainWindow() override;

    // Start-up, run once before the event loop starts.
    void startUp();
    // The Close button: asks, and ends the program once the answer is yes.
    void askToClose();
    // Shut-down: removes the tray icon and ends the program in a queued step, once the events
    // pending have been handled.
    void shutDown();
    // Ends the program: no handler runs after this.
    void endProgram();
    // The tray toggle: shows the window if it is hidden, hides it if it is shown.
    void toggleWindow() { tray_.toggleWindow(); }

    MainControls& controls() { return controls_; }
    MainWindowView& view() { return view_; }
    LinkLabel& supportLink() { return supportLink_; }
    const TrayIcon& tray() const { return tray_; }
    StatusDisplay& statusDisplay() { return status_; }
    // The timers of the window's parts, which run from its construction until the program ends.
    std::array<QTimer*, 2> timers() { return {&status_.secondTimer(), &tray_.refreshTimer()}; }

  protected:
    // Any closing by the window system ends the program the same way, without asking.
    void closeEvent(QCloseEvent* event) override;

  private:
    // Tells of a bad packet in a box, one at a time: a peer sending garbage must not stack boxes
    // while one is up.
    void showBadPacketBox();
    // The tray icon tells while the port or the link is in error, and why.
    void showTroubleInTray();

    // Built in this order and destroyed in the reverse one, all before the QWidget base deletes
    // the window's children: the frames, labels and pictures that view_ makes. view_ places the
    // controls and the two links, held here by value, inside those children, so every widget held
    // by value must be declared before view_: view_ gives them back (takes them out of its frames)
    // when it goes, and they go before the frames could delete them. status_ and tray_ use
    // view_'s pictures.
    Bridge& bridge_;
    WindowParts parts_;
    MainControls controls_;
    StateView state_;
    LinkLabel manualLink_;
    LinkLabel supportLink_;
    MainWindowView view_;
    StatusDisplay status_;
    TrayIcon tray_;
    bool ending_ = false;
    bool badPacketBoxUp_ = false;
};

}  // namespace quillmere
