/*
 * LinkLabel draws its text through an inner QLabel it owns, and opens its target through the
 * ShellOpener it is given, reporting a failure through MessageBoxes. In this file, open() is
 * reached three ways: a left-button press caught by the event filter on the inner label, Enter or
 * Space in keyPressEvent, and the press action of AccessibleLink. Focus changes recolour only the
 * inner label. A font change re-runs setText, so the label's geometry is measured again in the new
 * face.
 */
#include "window/link_label.h"

#include <QApplication>
#include <QMouseEvent>

#include "bridge/maker.h"
#include "window/app_look.h"
#include "window/controls.h"
#include "window/link_pointer.h"
#include "window/pressable.h"

namespace quillmere {

namespace {

// A link named by its text, with no children of its own: the label inside is how it is drawn.
class AccessibleLink : public PressableAccessible {
  public:
    explicit AccessibleLink(LinkLabel* link) : PressableAccessible(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        // An explicit accessible name wins; with none set, the shown text names the link, so a
        // link showing "Manual" is read as "Manual".
        if (t == QAccessible::Name && link()->accessibleName().isEmpty()) return link()->text();
        return PressableAccessible::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = PressableAccessible::state();
        state.linked = true;
        return state;
    }
    // Reporting no children keeps screen readers from announcing the inner label as a separate
    // text under the link.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  protected:
    void press() override { link()->open(); }

  private:
    // The cast holds because the constructor hands this LinkLabel to the base as its widget.
    LinkLabel* link() const { return static_cast<LinkLabel*>(widget()); }
};

}  // namespace

LinkLabel::LinkLabel(ShellOpener& shell, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), label_(this), shell_(shell), boxes_(boxes) {
    describeForAssistiveTechnologies<LinkLabel, AccessibleLink>();
    setFont(textFont(false));
    setAutoFillBackground(true);
    QPalette own = palette();
    own.setColor(QPalette::Window, look::kWindowBack);
    setPalette(own);
    // Tab focus only, so a click never takes focus.
    setFocusPolicy(Qt::TabFocus);

    // Only the underline of its own: the face and size follow the link's.
    QFont underlined;
    underlined.setUnderline(true);
    label_.setFont(underlined);
    label_.setAutoFillBackground(true);
    // Gives the label its unfocused colours before it is first shown.
    colourText(false);
    label_.setCursor(linkPointer());
    // The filter sees presses on the inner label, which covers the text, before QLabel handles
    // them.
    label_.installEventFilter(this);
}

// Unfocused, the text takes the system Highlight colour on kWindowBack; focused, it takes
// HighlightedText on Highlight, the selected-text look.
void LinkLabel::colourText(bool focused) {
    const QPalette system = QApplication::palette();
    QPalette label = label_.palette();
    label.setColor(QPalette::Window,
                   focused ? system.color(QPalette::Highlight) : look::kWindowBack);
    label.setColor(QPalette::WindowText,
                   system.color(focused ? QPalette::HighlightedText : QPalette::Highlight));
    label_.setPalette(label);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    if (isPressKey(*event)) {
        open();
    } else {
        // Other keys go on to QWidget, so Tab still moves focus away.
        QWidget::keyPressEvent(event);
    }
}

void LinkLabel::focusInEvent(QFocusEvent* event) {
    colourText(true);
    QWidget::focusInEvent(event);
}

void LinkLabel::focusOutEvent(QFocusEvent* event) {
    colourText(false);
    QWidget::focusOutEvent(event);
}

void LinkLabel::setText(const QString& text) {
    label_.setText(text);
    // Measured in the outer widget's font, whose face and size the label's underline-only font
    // takes on; the label gets the text's exact width and one line's height at the top left.
    const QFontMetrics metrics(font());
    label_.setGeometry(0, 0, metrics.horizontalAdvance(text), metrics.height());
    emit textChanged();
}

void LinkLabel::changeEvent(QEvent* event) {
    // The text stays the same; setText only measures it again in the new font and resizes the
    // label.
    if (event->type() == QEvent::FontChange) setText(text());
    QWidget::changeEvent(event);
}

void LinkLabel::setUrl(const QString& url) {
    url_ = url;
    // The tooltip sits on the inner label because that is the widget the pointer hovers.
    label_.setToolTip(showsToolTip_ ? url_ : QString());
}

void LinkLabel::setShowsToolTip(bool show) {
    showsToolTip_ = show;
    label_.setToolTip(showsToolTip_ ? url_ : QString());
}

void LinkLabel::open() {
    setAppPointer(AppPointer::Wait);
    const std::optional<OpenFailure> failure = shell_.open(url_);
    // On success the pointer goes back to the default at once; on failure only the box's answer
    // callback restores it.
    if (!failure) {
        setAppPointer(AppPointer::Default);
        return;
    }
    // The busy pointer stays until the box is closed.
    boxes_.open(QStringLiteral("Unable to load '") + url_ + QStringLiteral("' : ") +
                    failure->description + QStringLiteral(" (Error ") +
                    QString::number(failure->number()) + QStringLiteral(")"),
                maker::programTitle(), MessageBoxes::Buttons::Ok, MessageBoxes::Icon::None, nullptr,
                [](MessageBoxes::Answer) { setAppPointer(AppPointer::Default); });
}

bool LinkLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &label_ && event->type() == QEvent::MouseButtonPress) {
        // Only the left button opens; any press leaves the default pointer.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            open();
        } else {
            setAppPointer(AppPointer::Default);
        }
        // Returning true keeps the inner label from handling the press itself.
        return true;
    }
    // Every other event, and other watched objects, get the base class's handling.
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere
