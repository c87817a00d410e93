/*
 * Draws a text as a clickable link and opens its target when it is pressed. A mouse press on the
 * label (caught by the event filter), Enter or Space while focused, and the accessibility press
 * all go through lblURL_MouseDown. That method raises GoToURL, which may change or cancel the
 * target, then opens it through ShellOpener and shows a message box on failure. The properties
 * travel through a PropertyBag using toText and toBoolean. A value of the wrong type resets every
 * property. Gaining or losing focus recolours the label.
 */
#include "window/url_link.h"

#include <QApplication>
#include <QMouseEvent>
#include <optional>

#include "window/app_look.h"
#include "window/controls.h"
#include "window/link_pointer.h"
#include "window/maker.h"
#include "window/pressable.h"

namespace quillmere {

namespace {

// Numbers count as true when they are non-zero. Strings are trimmed and matched against "true" or
// "false" ignoring case, or else read as a number: " 0.0 " gives false, and "yes" gives nullopt.
// Any other type gives nullopt.
std::optional<bool> toBoolean(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return value.toBool();
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::Double:
        case QMetaType::Float:
            return value.toDouble() != 0.0;
        case QMetaType::QString: {
            const QString text = value.toString().trimmed();
            if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
            if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (ok) return number != 0.0;
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

// A missing value reads as empty text. The listed types are converted with toString. Any other
// type gives nullopt, which makes ReadProperties reset everything.
std::optional<QString> toText(const QVariant& value) {
    if (!value.isValid()) return QString();
    switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::QByteArray:
            return value.toString();
        default:
            return std::nullopt;
    }
}

// Button and shift bits as the press operation takes them.
qint16 buttonBits(Qt::MouseButtons buttons) {
    // A right press gives 2, which has bit 0 clear, so lblURL_MouseDown only resets the pointer.
    qint16 bits = 0;
    if (buttons & Qt::LeftButton) bits |= 1;
    if (buttons & Qt::RightButton) bits |= 2;
    if (buttons & Qt::MiddleButton) bits |= 4;
    return bits;
}

// lblURL_MouseDown takes these bits but does not use them.
qint16 shiftBits(Qt::KeyboardModifiers modifiers) {
    qint16 bits = 0;
    if (modifiers & Qt::ShiftModifier) bits |= 1;
    if (modifiers & Qt::ControlModifier) bits |= 2;
    if (modifiers & Qt::AltModifier) bits |= 4;
    return bits;
}

// A link named by its text, with no children of its own: the label inside is how it is drawn.
class AccessibleLink : public PressableAccessible {
public:
    explicit AccessibleLink(URLLink* link) : PressableAccessible(link, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        // The link's text is the name only when no accessible name has been set.
        if (t == QAccessible::Name && link()->accessibleName().isEmpty()) return link()->Text();
        return PressableAccessible::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = PressableAccessible::state();
        state.linked = true;
        return state;
    }
    // No children are reported, so a screen reader meets one link and not a link plus a label.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

protected:
    // Acts like a left-button press with no shift keys at position zero.
    void press() override { link()->lblURL_MouseDown(1, 0, 0.0f, 0.0f); }

private:
    URLLink* link() const { return static_cast<URLLink*>(widget()); }
};

}  // namespace

// Focus comes only from Tab. The starting text goes straight to the label, so it gets no size from
// setText and no PropertyChanged.
URLLink::URLLink(ShellOpener& shell, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), lblURL(this), shell_(shell), boxes_(boxes) {
    describeForAssistiveTechnologies<URLLink, AccessibleLink>();
    setFont(textFont(false));
    setAutoFillBackground(true);
    QPalette own = palette();
    own.setColor(QPalette::Window, look::kFormBack);
    setPalette(own);
    setFocusPolicy(Qt::TabFocus);

    QFont underlined = textFont(false);
    underlined.setUnderline(true);
    lblURL.setFont(underlined);
    lblURL.setAutoFillBackground(true);
    colourText(false);
    lblURL.setCursor(linkPointer());
    lblURL.setText(QStringLiteral("Label1"));
    lblURL.installEventFilter(this);
}

void URLLink::colourText(bool focused) {
    const QPalette system = QApplication::palette();
    QPalette label = lblURL.palette();
    // Unfocused: the form's background with the text in the highlight colour. Focused: the colours
    // reversed, like selected text.
    label.setColor(QPalette::Window, focused ? system.color(QPalette::Highlight) : look::kFormBack);
    label.setColor(QPalette::WindowText,
                   system.color(focused ? QPalette::HighlightedText : QPalette::Highlight));
    lblURL.setPalette(label);
}

void URLLink::keyPressEvent(QKeyEvent* event) {
    if (isPressKey(*event)) {
        // Acts as a left press carrying the current shift bits. Other keys go on to QWidget.
        lblURL_MouseDown(1, shiftBits(event->modifiers()), 0.0f, 0.0f);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void URLLink::focusInEvent(QFocusEvent* event) {
    colourText(true);
    QWidget::focusInEvent(event);
}

void URLLink::focusOutEvent(QFocusEvent* event) {
    colourText(false);
    QWidget::focusOutEvent(event);
}

void URLLink::setText(const QString& text) {
    lblURL.setText(text);
    const QFontMetrics metrics(font());
    // Sizes the label to the text as measured in the widget's font, so presses land only on the
    // text itself.
    lblURL.setGeometry(0, 0, metrics.horizontalAdvance(text), metrics.height());
    emit PropertyChanged(QStringLiteral("Text"));
}

void URLLink::setURL(const QString& url) {
    url_ = url;
    UpdateToolTip();
    emit PropertyChanged(QStringLiteral("URL"));
}

void URLLink::setShowToolTip(bool show) {
    showToolTip_ = show;
    UpdateToolTip();
    emit PropertyChanged(QStringLiteral("ShowToolTip"));
}

void URLLink::UpdateToolTip() { lblURL.setToolTip(showToolTip_ ? url_ : QString()); }

void URLLink::lblURL_MouseDown(qint16 Button, qint16 /*Shift*/, float /*X*/, float /*Y*/) {
    // With bit 0 clear, nothing opens.
    if ((Button & 1) == 0) {
        setAppPointer(AppPointer::Default);
        return;
    }
    // Works on a copy, so a GoToURL handler can redirect this one press without changing url_.
    QString target = url_;
    bool cancel = false;
    emit GoToURL(target, cancel);
    if (cancel) return;

    // The hourglass stays up during the open and while any error box is shown.
    setAppPointer(AppPointer::Hourglass);
    QString description;
    int number = 0;
    if (!shell_.open(target, &description, &number)) {
        boxes_.show(QStringLiteral("Unable to load '") + target + QStringLiteral("' : ") +
                        description + QStringLiteral(" (Error ") + QString::number(number) +
                        QStringLiteral(")"),
                    maker::programTitle(), MessageBoxes::Buttons::Ok);
    }
    setAppPointer(AppPointer::Default);
}

void URLLink::InitProperties() {
    setText(QString());
    url_.clear();
    setShowToolTip(false);
}

void URLLink::ReadProperties(const PropertyBag& bag) {
    const auto text = toText(bag.read(QStringLiteral("Text"), QString()));
    // Properties are read in the order Text, URL, ShowToolTip. A failed read discards the ones
    // already applied.
    if (!text) return InitProperties();
    setText(*text);
    const auto url = toText(bag.read(QStringLiteral("URL"), QString()));
    if (!url) return InitProperties();
    // Assigned directly, so the tooltip only catches up when setShowToolTip runs below.
    url_ = *url;
    const auto show = toBoolean(bag.read(QStringLiteral("ShowToolTip"), false));
    if (!show) return InitProperties();
    setShowToolTip(*show);
}

void URLLink::WriteProperties(PropertyBag& bag) const {
    // The third argument is the default, and the bag leaves out values equal to it.
    bag.write(QStringLiteral("Text"), Text(), QString());
    bag.write(QStringLiteral("URL"), url_, QString());
    bag.write(QStringLiteral("ShowToolTip"), showToolTip_, false);
}

bool URLLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &lblURL && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        // Positions in twips, as the design gives every place.
        const double twipsPerPixel = 1440.0 / logicalDpiX();
        lblURL_MouseDown(buttonBits(press->button()), shiftBits(press->modifiers()),
                         float(press->position().x() * twipsPerPixel),
                         float(press->position().y() * twipsPerPixel));
        // Consumed here, so the label never handles the press itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace quillmere
