/*
 * Shows real Qt message boxes on a display without blocking: each box is application modal and
 * tells its chosen button to a callback when it finishes. Every box is kept through a guarded
 * pointer, so boxesUp can list the ones still visible and the destructor can delete the ones left.
 */
#include "window/message_box.h"

#include <utility>

#include "window/window_system.h"

namespace quillmere {

DesktopMessageBoxes::~DesktopMessageBoxes() {
    for (const QPointer<QMessageBox>& box : std::exchange(boxes_, {})) {
        if (!box) continue;
        // Cut from answers_ before deleting, so a box torn down here gives no answer to its
        // caller.
        box->disconnect(&answers_);
        delete box.data();
    }
}

void DesktopMessageBoxes::open(const QString& text, const QString& title, Buttons buttons,
                               Icon icon, const QObject* context, Answered answered) {
    // Drops entries whose boxes are already deleted (their guarded pointers went null), so the
    // list does not grow with every box opened.
    boxes_.removeAll(nullptr);
    auto* box = new QMessageBox(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                                title, text);
    boxes_.append(box);
    if (buttons == Buttons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
    }
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(
        box, &QDialog::finished, &answers_,
        [box, buttons, hasContext = context != nullptr, guard = QPointer<const QObject>(context),
         answered = std::move(answered)](int result) {
            // Not at once: the box is still inside its own signal.
            box->deleteLater();
            // No callback, or a context that was given and has since been destroyed, means nobody
            // to answer; a null context never holds the answer back.
            if (!answered || (hasContext && !guard)) return;
            // An Ok box answers Ok whatever its result; a Yes/No box maps Yes to Yes and any other
            // result, such as closing it, to No.
            if (buttons == Buttons::Ok)
                answered(Answer::Ok);
            else
                answered(result == QMessageBox::Yes ? Answer::Yes : Answer::No);
        });
    box->show();
}

QList<QMessageBox*> DesktopMessageBoxes::boxesUp() const {
    QList<QMessageBox*> up;
    for (const QPointer<QMessageBox>& box : boxes_) {
        if (box && box->isVisible()) up.append(box.data());
    }
    return up;
}

// Without a display, each box becomes one line handed to writeLine.
std::unique_ptr<MessageBoxes> makeDesktopMessageBoxes(LineMessageBoxes::LineWriter writeLine) {
    if (hasDisplay()) return std::make_unique<DesktopMessageBoxes>();
    return std::make_unique<LineMessageBoxes>(std::move(writeLine));
}

}  // namespace quillmere
