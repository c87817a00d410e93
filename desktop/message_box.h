#pragma once

#include <QString>

namespace quillmere {

// Modal message boxes. The event loop keeps running while a box is open, so timers and sockets go
// on being served behind it.
class MessageBoxes {
  public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Error };
    enum class Answer { Ok, Yes, No };

    virtual ~MessageBoxes() = default;
    // Shows the box and returns the user's answer; the first button is the default.
    virtual Answer show(const QString& text, const QString& title, Buttons buttons,
                        Icon icon = Icon::None) = 0;
};

// Real boxes on a display; without one (the offscreen platform) each box becomes one line on
// standard error and gets its default answer at once.
class DesktopMessageBoxes : public MessageBoxes {
  public:
    Answer show(const QString& text, const QString& title, Buttons buttons, Icon icon) override;
};

}  // namespace quillmere
