#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "desktop/message_box.h"
#include "desktop/shell_open.h"
#include "window/property_bag.h"

namespace quillmere {

// A text drawn as a link. A left-button press on it tells the container (GoToURL, which may
// change the target or cancel) and then opens the target through the desktop. Tab reaches it (a
// mouse press does not focus it) and Enter or Space on it does what a left-button press does; to
// screen readers it is a link named by its text.
class URLLink : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE setText)
    Q_PROPERTY(QString URL READ URL WRITE setURL)
    Q_PROPERTY(bool ShowToolTip READ ShowToolTip WRITE setShowToolTip)
public:
    URLLink(ShellOpener& shell, MessageBoxes& boxes, QWidget* parent = nullptr);

    // "Text displayed in control"
    QString Text() const { return lblURL.text(); }
    void setText(const QString& text);
    // "URL loaded when mouse is clicked over text. May also be a data file that has an extension
    // registered by an application on your system."
    QString URL() const { return url_; }
    void setURL(const QString& url);
    // "Determines if the URL is displayed in a tooltip when the mouse is parked over the text"
    bool ShowToolTip() const { return showToolTip_; }
    void setShowToolTip(bool show);

    // The press on the text; public so that a container can press it too. Button bit 0 is the
    // left button; only Button is used.
    void lblURL_MouseDown(qint16 Button, qint16 Shift, float X, float Y);

    // A new instance in a design: every property at its default.
    void InitProperties();
    // An instance from a stored design; a value that cannot be read resets every property.
    void ReadProperties(const PropertyBag& bag);
    // Stores the properties, leaving out those at their defaults.
    void WriteProperties(PropertyBag& bag) const;

    QLabel lblURL;

signals:
    // Raised before opening. Connect with Qt::DirectConnection: the handler changes the
    // arguments in place.
    void GoToURL(QString& URL, bool& Cancel);
    // A property the design tool would have to save again.
    void PropertyChanged(const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void UpdateToolTip();
    // The link's colours; a focused link shows as selected text.
    void colourText(bool focused);

    ShellOpener& shell_;
    MessageBoxes& boxes_;
    QString url_;
    bool showToolTip_ = false;
};

}  // namespace quillmere
