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

// Makes Qt's accessibility use `Interface` (built from the widget) for every `Widget`; the first
// call installs it, later ones do nothing.
template <typename Widget, typename Interface>
void describeForAssistiveTechnologies() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) {
            const bool ours = className == QLatin1String(Widget::staticMetaObject.className()) &&
                              object->isWidgetType();
            return ours ? static_cast<QAccessibleInterface*>(
                              new Interface(static_cast<Widget*>(object)))
                        : nullptr;
        });
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace quillmere
