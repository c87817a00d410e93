#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <memory>

#include "bridge/message_boxes.h"

namespace quillmere {

// Real boxes. Each is application modal, as the window must wait for it, but shown without an
// event loop of its own; a box opened while another is up comes on top of it.
class DesktopMessageBoxes : public MessageBoxes {
  public:
    DesktopMessageBoxes() = default;
    // Closes the boxes still up, without an answer: whoever asked may be gone already.
    ~DesktopMessageBoxes() override;

    void open(const QString& text, const QString& title, Buttons buttons, Icon icon,
              const QObject* context, Answered answered) override;

    // The boxes up, the first opened first.
    QList<QMessageBox*> boxesUp() const;

  private:
    // Receives the end of each box; boxes answer nothing once it is gone.
    QObject answers_;
    // Every box made and not deleted yet, also those closed and waiting to be deleted.
    QList<QPointer<QMessageBox>> boxes_;
};

// Real boxes on a display; on the offscreen platform each box becomes one line, as
// LineMessageBoxes makes it, handed to writeLine (the caller's writer of standard-error lines).
std::unique_ptr<MessageBoxes> makeDesktopMessageBoxes(LineMessageBoxes::LineWriter writeLine);

}  // namespace quillmere
