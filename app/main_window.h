#pragma once

#include <QWidget>
#include <memory>

#include "desktop/message_box.h"
#include "desktop/shell_open.h"
#include "links/network_link.h"
#include "links/serial_link.h"
#include "links/status_lines.h"
#include "links/traffic_counters.h"
#include "serial/serial_port.h"
#include "settings/settings_files.h"
#include "sockets/tcp_socket.h"
#include "window/controls.h"
#include "window/link_label.h"
#include "window/main_window_view.h"
#include "window/status_display.h"
#include "window/tray_icon.h"

namespace quillmere {

// The serial port, the two sockets and the message boxes that the main window drives.
struct Components {
    std::unique_ptr<SerialPort> serialPort;
    std::unique_ptr<ListenSocket> listener;  // listens for the companion
    std::unique_ptr<DataSocket> connection;  // holds the companion's connection
    std::unique_ptr<MessageBoxes> boxes;
    std::unique_ptr<ShellOpener> shell;   // opens the manual and support links
    StatusLines::LineWriter statusLines;  // takes each change of the status words
    TrayIcon::WindowCalls windowCalls = TrayIcon::WindowCalls::desktop();  // for the tray toggle

    // The real serial port, sockets and boxes; the status lines go to standard error.
    static Components real();
};

// The three port texts as the boxes hold them, for the settings file.
PortTexts portTexts(const MainControls& controls);
// Puts the texts read from the settings file into their boxes, in the file's order, so that each
// box's change handler applies its text before the next is put; a box without a text keeps its own.
void putPortTexts(MainControls& controls, const SavedPortTexts& texts);

// The main window: owner of every control, component and subsystem of the program, and the one
// that starts it up and ends it. It holds no bridging logic of its own.
class MainWindow : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(Components components);
    ~MainWindow() override;

    // Start-up, run once before the event loop starts.
    void startUp();
    // The Close button: asks, and ends the program on a yes.
    void askToClose();
    // Shut-down: removes the tray icon, lets pending events run once and ends the program.
    void shutDown();
    // Writes the hand-off file with the address and port the boxes show.
    void writeHandoffFile();
    // Ends the program: no handler runs after this.
    void endProgram();
    // The tray toggle: shows the window if it is hidden, hides it if it is shown.
    void toggleWindow() { tray_.toggleWindow(); }

    MainControls& controls() { return controls_; }
    MainWindowView& view() { return view_; }
    LinkLabel& supportLink() { return supportLink_; }
    // The state as `quillmere --status` prints it.
    QString statusReport() const;
    const TrayIcon& tray() const { return tray_; }
    StatusDisplay& statusDisplay() { return status_; }

  protected:
    // Any closing by the window system ends the program the same way, without asking.
    void closeEvent(QCloseEvent* event) override;

  private:
    // Built in this order and destroyed in the reverse one, all before the QWidget base deletes
    // the window's children: the frames, labels and pictures that view_ makes. view_ places the
    // controls and the two links, held here by value, inside those children, so every widget held
    // by value must be declared before view_: view_ gives them back (takes them out of its frames)
    // when it goes, and they go before the frames could delete them. The links use the shell and
    // the boxes of components_; status_ and tray_ use view_'s pictures.
    MainControls controls_;
    Components components_;
    SerialLink serial_;
    NetworkLink network_;
    StatusLines lines_;
    TrafficCounters traffic_;
    SettingsFiles files_;
    LinkLabel manualLink_;
    LinkLabel supportLink_;
    MainWindowView view_;
    StatusDisplay status_;
    TrayIcon tray_;
    bool ending_ = false;
};

}  // namespace quillmere
