#pragma once

#include "status/message_boxes.h"

namespace quillmere {

// Real boxes on a display; on the offscreen platform each box becomes one line on standard error,
// as LineMessageBoxes makes it.
class DesktopMessageBoxes : public MessageBoxes {
  public:
    Answer show(const QString& text, const QString& title, Buttons buttons, Icon icon) override;
};

}  // namespace quillmere
