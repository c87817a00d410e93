#pragma once

#include <QObject>

#include "bridge/network_link.h"
#include "bridge/serial_link.h"
#include "window/controls.h"

namespace quillmere {

// Shows the links' state in the window's controls and hands the user's edits to the links: the
// status words with the link detail as a tooltip and the port's colour, the address listened on,
// and the three texts the user types, each edit taking effect as it is typed. A text the links
// set themselves (from the settings file) is put into its box; the box is not touched while it
// already shows it, so the cursor stays where the user types.
class StateView : public QObject {
    Q_OBJECT
  public:
    StateView(MainControls& controls, SerialLink& serial, NetworkLink& network);

  private:
    void showLinkStatus();
    void showPortStatus();

    MainControls& controls_;
    SerialLink& serial_;
    NetworkLink& network_;
};

}  // namespace quillmere
