#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "window/message_box.h"
#include "window/shell_open.h"

namespace quillmere {

// A text drawn as a link. A left-button press on it opens the target through the desktop. Tab
// reaches it (a mouse press does not focus it) and Enter or Space on it does what a left-button
// press does; to screen readers it is a link named by its text.
class LinkLabel : public QWidget {
    Q_OBJECT
  public:
    LinkLabel(ShellOpener& shell, MessageBoxes& boxes, QWidget* parent = nullptr);

    // The text shown.
    QString text() const { return label_.text(); }
    void setText(const QString& text);
    // What opens: an address, or a file that the desktop has a program for.
    QString url() const { return url_; }
    void setUrl(const QString& url);
    // Whether the target shows as a tooltip over the text.
    bool showsToolTip() const { return showsToolTip_; }
    void setShowsToolTip(bool show);

    // Opens the target, with the busy pointer meanwhile; a target that cannot be opened is told in
    // a message box, the busy pointer kept until it is closed. What a left-button press does;
    // public so that a picture beside it can do it too.
    void open();

    // How the text is drawn.
    const QLabel& label() const { return label_; }

  signals:
    // The text changed: its container may make room for it.
    void textChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A new font lays the text out anew.
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // The link's colours; a focused link shows as selected text.
    void colourText(bool focused);

    QLabel label_;
    ShellOpener& shell_;
    MessageBoxes& boxes_;
    QString url_;
    bool showsToolTip_ = false;
};

}  // namespace quillmere
