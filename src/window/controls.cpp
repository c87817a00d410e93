/*
 * Sets up the main window's controls: a status label painted in a chosen background colour, a note
 * that shows a text for kShownMs and then fades out over kFadeMs, and the initial texts, tips and
 * states of the main controls.
 */
#include "window/controls.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace quillmere {

void StatusLabel::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    // Without auto fill, the palette's Window colour would not be painted behind the label.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
}

PassingNote::PassingNote() {
    hide();
    shown_.setSingleShot(true);
    shown_.setInterval(kShownMs);
    connect(&shown_, &QTimer::timeout, this, &PassingNote::fade);
}

void PassingNote::say(const QString& text) {
    setText(text);
    setGraphicsEffect(nullptr);  // a fade under way goes with its effect
    show();
    raise();
    // Restarting the timer on each say keeps a new text up for the full time.
    shown_.start();
    // Tells assistive tools that the text changed, so a screen reader can announce it.
    QAccessibleEvent said(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&said);
}

void PassingNote::fade() {
    // The next say replaces this effect, which deletes it together with its child animation and
    // stops the fade.
    auto* effect = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect);
    auto* fading = new QPropertyAnimation(effect, "opacity", effect);
    fading->setDuration(kFadeMs);
    fading->setStartValue(1.0);
    fading->setEndValue(0.0);
    // Once the note is fully transparent it hides, and its effect stays until the next say removes
    // it.
    connect(fading, &QPropertyAnimation::finished, this, &QWidget::hide);
    fading->start();
}

MainControls::MainControls() {
    errorBanner.setTitle(QStringLiteral("Error message"));
    errorBanner.hide();

    localAddressEdit.setEnabled(false);

    linkStatusLabel.setBackgroundColor(look::kWindowBack);
    portStatusLabel.setToolTip(look::kPortStatusTip);
    portStatusLabel.setBackgroundColor(look::kPortStatusBack);

    resetButton.setText(QStringLiteral("&Reset"));
    resetButton.setToolTip(QStringLiteral("Reset TCP Connection"));
    closeButton.setText(QStringLiteral("Close"));
    hideButton.setToolTip(QStringLiteral("Minimize to Tray Icon"));
}

}  // namespace quillmere
