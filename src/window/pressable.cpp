/*
 * Gives widgets that are not buttons a keyboard and screen-reader press. isPressKey picks the key
 * events that press, and PressableAccessible puts a press action before the inherited actions,
 * sends it to the subclass's press(), and names Return and Space as its keys.
 */
#include "window/pressable.h"

namespace quillmere {

bool isPressKey(const QKeyEvent& event) {
    // Auto-repeat events are refused, so a held key presses only once.
    if (event.isAutoRepeat()) return false;
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            return true;
        default:
            return false;
    }
}

PressableAccessible::PressableAccessible(QWidget* widget, QAccessible::Role role)
    : QAccessibleWidget(widget, role) {}

QStringList PressableAccessible::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    names.prepend(pressAction());
    return names;
}

void PressableAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction()) {
        press();
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QStringList PressableAccessible::keyBindingsForAction(const QString& actionName) const {
    if (actionName == pressAction()) return {QStringLiteral("Return"), QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

}  // namespace quillmere
