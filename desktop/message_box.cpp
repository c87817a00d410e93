/*
 * Shows a message to the user and returns the button pressed: as a modal Qt box when hasDisplay()
 * is true, otherwise by handing the same arguments to LineMessageBoxes, which writes to standard
 * error.
 */
#include "desktop/message_box.h"

#include <QMessageBox>
#include <cstdio>

#include "desktop/window_system.h"

namespace quillmere {

MessageBoxes::Answer DesktopMessageBoxes::show(const QString& text, const QString& title,
                                               Buttons buttons, Icon icon) {
    if (!hasDisplay()) {
        return LineMessageBoxes(
                   [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); })
            .show(text, title, buttons, icon);
    }
    // Icon::Error maps to the critical icon; any other Icon value shows no icon.
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, title, text);
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int result = box.exec();
    // With the Ok button the answer is always Ok; with Yes and No, any result other than Yes
    // counts as No.
    if (buttons == Buttons::Ok) return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

}  // namespace quillmere
