#pragma once

#include <QAccessibleWidget>
#include <QKeyEvent>

// What makes a widget that is not a button pressable without a mouse: the keys that press it, and
// an accessible interface that offers screen readers the same press.

namespace quillmere {

// Enter and Space press a focused link or picture, as Space presses a focused button; a key held
// down presses once.
bool isPressKey(const QKeyEvent& event);

// A widget's accessible interface with the press action first; pressing runs press().
class PressableAccessible : public QAccessibleWidget {
public:
    PressableAccessible(QWidget* widget, QAccessible::Role role);

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

protected:
    virtual void press() = 0;
};

}  // namespace quillmere
