#include "window/main_window_view.h"

#include <QApplication>
#include <QScreen>
#include <QStyleOptionGroupBox>
#include <algorithm>

#include "bridge/maker.h"
#include "window/app_look.h"
#include "window/window_system.h"

namespace quillmere {

namespace {

// Pixels between a label and the box it names, and of a frame's border.
constexpr int kGap = 1;
constexpr int kFrameBorder = 2;
// The smallest the support address is drawn to fit its row.
constexpr double kSmallestPoints = 6.0;

void setColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

void setBackground(QWidget* widget, const QColor& color) {
    widget->setAutoFillBackground(true);
    setColor(widget, QPalette::Window, color);
}

void setBorder(QLabel* label) {
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setLineWidth(1);
}

// An etched frame whose title sits on its top line, a little in from the left as the title
// pictures expect. Through the style sheet, so the frame's controls keep their own colours.
void setTitleColor(QGroupBox* frame, const QColor& color, const QColor& back) {
    frame->setStyleSheet(
        QStringLiteral(
            "QGroupBox { border: 2px groove %2; margin-top: 6px;"
            " background-color: %2; background-clip: margin; }"
            " QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 7px; padding: 0px; color: %1; background-color: %2; }")
            .arg(color.name(), back.name()));
}

// A frame's title begins with blanks that make room for the picture drawn over its start: as many
// as the frame's face needs to keep the first letter clear of the picture.
void makeRoomForPicture(QGroupBox& frame, const QWidget& picture) {
    frame.ensurePolished();
    const QString words = frame.title().trimmed();
    QString blanks = frame.title().left(frame.title().indexOf(words));
    const int titleLeft = frameTitleArea(frame).left();
    const QFontMetrics metrics(frame.font());
    while (titleLeft + metrics.horizontalAdvance(blanks) < picture.geometry().right())
        blanks += QLatin1Char(' ');
    frame.setTitle(blanks + words);
}

// Picture buttons: the face fills the button, whose border still shows it raised or pressed. The
// words on the face are the button's name for screen readers.
void setFace(QPushButton& button, const QString& image, const QString& words, const QColor& back,
             QSize buttonSize) {
    button.setAccessibleName(words);
    const QSize face = buttonSize - QSize(4, 4);
    button.setIcon(pictureIcon(image, {face}));
    button.setIconSize(face);
    button.setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 2px outset %1; }"
                       " QPushButton:pressed { border-style: inset; }")
            .arg(back.name()));
}

// The banner's text takes two lines, as laid out, in whatever face the desktop gives: a wider
// face widens the banner over the logo, as far as the window goes. The text sits right under the
// banner's title, and the banner ends above `frameTop`, the title of the frame below it. A face
// whose lines are too tall for two of them there (Noto Sans) widens the banner further, to one
// line, rather than push its title above the window's top.
void fitBanner(QGroupBox& banner, QLabel& text, int frameTop, int windowWidth) {
    // One line as the label measures it, with its frame and margins, and two lines more.
    const int threeLines =
        text.heightForWidth(QWIDGETSIZE_MAX) + 2 * QFontMetrics(text.font()).lineSpacing();
    const int besideText = banner.width() - text.width();
    const int top = QFontMetrics(banner.font()).height();
    const auto reachesAbove = [&](int width) {
        return frameTop - (top + text.heightForWidth(width) + kFrameBorder) < banner.y();
    };
    int width = text.width();
    while ((text.heightForWidth(width) >= threeLines || reachesAbove(width)) &&
           banner.x() + besideText + width < windowWidth) {
        ++width;
    }
    text.setGeometry(text.x(), top, width, text.heightForWidth(width));
    const int height = text.geometry().bottom() + 1 + kFrameBorder;
    banner.setGeometry(banner.x(), std::min(banner.y(), frameTop - height), besideText + width,
                       height);
}

}  // namespace

QRect frameTitleArea(const QGroupBox& frame) {
    QStyleOptionGroupBox option;
    option.initFrom(&frame);
    option.text = frame.title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    option.textAlignment = frame.alignment();
    return frame.style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                         &frame);
}

int MainWindowView::toPixels(int pixelsAt96Dpi, double dpi) {
    return qRound(pixelsAt96Dpi * dpi / 96.0);
}

MainWindowView::MainWindowView(QWidget& window, MainControls& c, LinkLabel& manualLink,
                               LinkLabel& supportLink) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    const double dpiX = screen ? screen->logicalDotsPerInchX() : 96.0;
    const double dpiY = screen ? screen->logicalDotsPerInchY() : 96.0;
    auto place = [&](QWidget* widget, QWidget* parent, int left, int top, int width, int height) {
        widget->setParent(parent);
        widget->setGeometry(toPixels(left, dpiX), toPixels(top, dpiY), toPixels(width, dpiX),
                            toPixels(height, dpiY));
    };
    // A label whose size follows its text, as a fixed size would only fit one face. A
    // text wider than the room before its box ends where the box begins, reaching left as far as
    // the frame's border; beyond that the box gives up its left part, keeping its right edge.
    auto placeSizedToText = [&](QLabel* label, QWidget* box, int left, int top) {
        label->setParent(box->parentWidget());
        const QFontMetrics metrics(label->font());
        const int width = metrics.horizontalAdvance(label->text());
        const int x =
            std::max(kFrameBorder, std::min(toPixels(left, dpiX), box->x() - kGap - width));
        label->setGeometry(x, toPixels(top, dpiY), width, metrics.height());
        const QRect boxPlace = box->geometry();
        box->setGeometry(boxPlace.adjusted(std::max(0, x + width + kGap - boxPlace.x()), 0, 0, 0));
    };
    // A frame is called by its title without the blanks that make room for its picture.
    auto frame = [&](const QString& title) {
        auto* created = new QGroupBox(title);
        created->setAccessibleName(title.trimmed());
        return created;
    };
    auto label = [&](const QString& text, bool bold) {
        auto* created = new QLabel(text);
        created->setFont(textFont(bold));
        setBackground(created, look::kWindowBack);
        return created;
    };

    // The window: fixed size, a title bar without buttons.
    window.setWindowTitle(maker::windowTitle());
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setFixedSize(toPixels(441, dpiX), toPixels(175, dpiY));
    window.move(toPixels(127, dpiX), toPixels(46, dpiY));
    window.setWindowIcon(programIcon());
    // Once its place is known: the native window is made here.
    askForTitleBarWithoutButtons(window);
    window.setFont(textFont(false));
    setBackground(&window, look::kWindowBack);
    setColor(&window, QPalette::Button, look::kWindowBack);

    // What the view makes: the pictures, the frames and the fixed labels, with their looks.
    makerLogo = new Picture(QStringLiteral("logo.svg"));
    // The error banner over the top left corner, hidden until the counter shows it.
    QGroupBox* banner = &c.errorBanner;
    banner->setFont(textFont(true));
    setBackground(banner, look::kTroubleBack);
    setTitleColor(banner, look::kBannerTitle, look::kTroubleBack);
    bannerText =
        label(QStringLiteral("In Korvenstaler Software:  Enable the Plugin option."), true);
    setBackground(bannerText, look::kBannerTextBack);
    setColor(bannerText, QPalette::WindowText, look::kTroubleBack);
    setBorder(bannerText);
    bannerText->setWordWrap(true);
    // The text starts at its frame: two lines and the title take all the room above the frames.
    bannerText->setIndent(0);
    bannerText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bannerText->setToolTip(QStringLiteral("Instance Name"));

    networkFrame = frame(QStringLiteral("     TCP Connection"));
    networkFrame->setFont(textFont(true));
    setTitleColor(networkFrame, look::kFrameTitle, look::kWindowBack);
    linkStatusHeading = label(QStringLiteral("Status"), true);
    linkStatusHeading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    localAddressLabel = label(QStringLiteral("IP:"), false);
    tcpPortLabel = label(QStringLiteral("Port:"), false);
    networkPicture = new Picture(QStringLiteral("network.svg"));
    arrows = new Picture(QStringLiteral("arrows.svg"));

    serialFrame = frame(QStringLiteral("     Serial Port"));
    serialFrame->setFont(textFont(true));
    setTitleColor(serialFrame, look::kFrameTitle, look::kWindowBack);
    portStatusHeading = label(QStringLiteral("Status"), true);
    portStatusHeading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    comNumberLabel = label(QStringLiteral("Comm #:"), false);
    comSettingsLabel = label(QStringLiteral("Config:"), false);
    manualPicture = new Picture(QStringLiteral("pdf.svg"));
    manualPicture->makePressable(QAccessible::Link, QStringLiteral("Manual (PDF)"));
    serialPicture = new Picture(QStringLiteral("serial.svg"));

    supportPicture = new Picture(QStringLiteral("person.svg"));
    helpPicture = new Picture(QStringLiteral("help.svg"));
    helpPicture->setToolTip(QStringLiteral("Support"));
    helpPicture->makePressable(QAccessible::Button, helpPicture->toolTip());

    // The looks of the controls placed here.
    for (QWidget* plain : std::initializer_list<QWidget*>{
             &c.linkStatusLabel, &c.localAddressEdit, &c.tcpPortEdit, &c.resetButton,
             &c.comNumberEdit, &c.comSettingsEdit, &c.saveNote}) {
        plain->setFont(textFont(false));
    }
    c.portStatusLabel.setFont(textFont(true));
    c.closeButton.setFont(textFont(true));
    for (StatusLabel* status : {&c.linkStatusLabel, &c.portStatusLabel}) {
        status->setAlignment(Qt::AlignCenter);
        setBorder(status);
    }
    c.saveNote.setAlignment(Qt::AlignCenter);
    setBorder(&c.saveNote);
    setBackground(&c.saveNote, look::kNoteBack);
    c.localAddressEdit.setToolTip(QString());
    c.tcpPortEdit.setToolTip(QString());
    c.comNumberEdit.setToolTip(QStringLiteral("Serial RS232 COM Port number"));
    c.comSettingsEdit.setToolTip(QStringLiteral("Bauds,Parity,DataBits,StopBit"));
    c.saveButton.setToolTip(QString());

    // The window's placements: every widget in its container, in pixels at 96 dots per inch, in
    // the order they are placed, which is also the order they stack in. The controls and links
    // are lent to the view (`lent`); a label sized to its text is placed before the box it names
    // (`names`) from its left and top alone (see placeSizedToText), after that box.
    const struct Placement {
        QWidget* widget;
        QWidget* container;
        QRect place;
        bool lent;
        QWidget* names = nullptr;
    } placements[] = {
        {makerLogo, &window, {140, 2, 160, 40}, false},
        {banner, &window, {1, -1, 161, 48}, true},
        {bannerText, banner, {4, 14, 152, 30}, false},
        // TCP connection.
        {networkFrame, &window, {2, 42, 164, 95}, false},
        {linkStatusHeading, networkFrame, {4, 13, 157, 13}, false},
        {&c.linkStatusLabel, networkFrame, {4, 26, 156, 16}, true},
        {&c.localAddressEdit, networkFrame, {27, 47, 102, 19}, true},
        {localAddressLabel, networkFrame, {12, 49, 0, 0}, false, &c.localAddressEdit},
        {&c.tcpPortEdit, networkFrame, {26, 72, 55, 19}, true},
        {tcpPortLabel, networkFrame, {4, 72, 0, 0}, false, &c.tcpPortEdit},
        {&c.resetButton, networkFrame, {115, 72, 45, 19}, true},
        // Over the blank space at the start of the title.
        {networkPicture, networkFrame, {7, 0, 16, 14}, false},
        {arrows, &window, {167, 50, 35, 85}, false},
        // Serial port.
        {serialFrame, &window, {203, 42, 238, 95}, false},
        {portStatusHeading, serialFrame, {89, 13, 137, 13}, false},
        {&c.comNumberEdit, serialFrame, {50, 27, 35, 21}, true},
        {comNumberLabel, serialFrame, {7, 31, 0, 0}, false, &c.comNumberEdit},
        {&c.portStatusLabel, serialFrame, {86, 27, 148, 21}, true},
        {&c.comSettingsEdit, serialFrame, {49, 50, 106, 21}, true},
        {comSettingsLabel, serialFrame, {15, 54, 0, 0}, false, &c.comSettingsEdit},
        {manualPicture, serialFrame, {158, 51, 37, 37}, false},
        {&manualLink, serialFrame, {197, 74, 38, 15}, true},
        {serialPicture, serialFrame, {7, 0, 17, 14}, false},
        // The bottom row.
        {supportPicture, &window, {3, 140, 25, 30}, false},
        {&supportLink, &window, {29, 157, 115, 14}, true},
        {helpPicture, &window, {149, 156, 15, 15}, false},
        {&c.saveButton, &window, {183, 141, 128, 30}, true},
        // Over the empty foot of the frames, just above the button.
        {&c.saveNote, &window, {183, 121, 128, 17}, true},
        {&c.closeButton, &window, {312, 141, 44, 30}, true},
        {&c.hideButton, &window, {357, 141, 83, 30}, true},
    };
    for (const Placement& p : placements) {
        if (p.names) {
            placeSizedToText(static_cast<QLabel*>(p.widget), p.names, p.place.left(),
                             p.place.top());
            static_cast<QLabel*>(p.widget)->setBuddy(p.names);
            continue;
        }
        place(p.widget, p.container, p.place.left(), p.place.top(), p.place.width(),
              p.place.height());
        if (p.lent) borrowed_.append(p.widget);
    }

    // What follows from the places: the banner's size in the face it has, room in the frames'
    // titles for their pictures, the support picture's place beside the address, the faces of
    // the picture buttons at their sizes.
    fitBanner(*banner, *bannerText, networkFrame->y(), window.width());
    makeRoomForPicture(*networkFrame, *networkPicture);
    makeRoomForPicture(*serialFrame, *serialPicture);
    helpPicturePlace_ = helpPicture->pos();
    helpPictureGap_ = helpPicture->x() - supportLink.geometry().right() - 1;
    saveButton_ = &c.saveButton;
    support_ = &supportLink;
    setFace(c.saveButton, QStringLiteral("save_face.svg"), QStringLiteral("Save Configuration"),
            look::kSaveFaceBack, c.saveButton.size());
    setFace(c.hideButton, QStringLiteral("minimize_face.svg"),
            QStringLiteral("Minimize to Tray Icon"), look::kWindowBack, c.hideButton.size());

    // The banner covers whatever it overlaps when it comes up.
    banner->raise();

    // Tab goes down the left frame, then the right one, then along the bottom row.
    QWidget* const tabOrder[] = {&c.localAddressEdit, &c.tcpPortEdit,     &c.resetButton,
                                 &c.comNumberEdit,    &c.comSettingsEdit, manualPicture,
                                 &manualLink,         &supportLink,       helpPicture,
                                 &c.saveButton,       &c.closeButton,     &c.hideButton};
    for (size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    // The links' texts are set after the window is laid out, and the maker's may be longer than
    // the room laid out for them.
    for (LinkLabel* link : {&manualLink, &supportLink}) {
        QObject::connect(link, &LinkLabel::textChanged, &window,
                         [this, link] { fitToText(*link); });
    }
}

void MainWindowView::fitToText(LinkLabel& link) {
    if (&link == support_) {
        // An address longer than the row has room for before the save button is drawn smaller;
        // the link then lays its text out anew and comes back here.
        const int room = saveButton_->x() - kGap - link.x();
        QFont font = textFont(false);
        while (QFontMetrics(font).horizontalAdvance(link.text()) > room &&
               font.pointSizeF() > kSmallestPoints) {
            font.setPointSizeF(font.pointSizeF() - 0.25);
        }
        if (font != link.font()) {
            link.setFont(font);
            return;
        }
    }
    // Never smaller than laid out.
    const QFontMetrics metrics(link.font());
    link.resize(std::max(link.width(), metrics.horizontalAdvance(link.text())),
                std::max(link.height(), metrics.height()));
    if (&link != support_) return;
    // The support picture follows the address at its laid-out distance where the row has room for
    // it, and where it has not stands over the address's end, level with the person picture.
    const QRect address = link.geometry();
    const int after = address.right() + 1 + helpPictureGap_;
    if (after + helpPicture->width() + kGap <= saveButton_->x()) {
        helpPicture->move(std::max(helpPicturePlace_.x(), after), helpPicturePlace_.y());
    } else {
        helpPicture->move(address.right() + 1 - helpPicture->width(), supportPicture->y());
    }
}

MainWindowView::~MainWindowView() {
    for (QWidget* widget : borrowed_) widget->setParent(nullptr);
}

}  // namespace quillmere
