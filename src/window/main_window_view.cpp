#include "window/main_window_view.h"

#include <QApplication>
#include <QScreen>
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

const QColor kBlue{0, 0, 255};
const QColor kWhite{255, 255, 255};
const QColor kYellow{255, 255, 0};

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

// An etched frame whose caption sits on its top line, a little in from the left as the caption
// pictures expect. Through the style sheet, so the frame's controls keep their own colours.
void setCaptionColor(QGroupBox* frame, const QColor& color, const QColor& back) {
    frame->setStyleSheet(
        QStringLiteral(
            "QGroupBox { border: 2px groove %2; margin-top: 6px;"
            " background-color: %2; background-clip: margin; }"
            " QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 7px; padding: 0px; color: %1; background-color: %2; }")
            .arg(color.name(), back.name()));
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

// The banner's text takes two lines, as in the design, in whatever face the desktop gives: a wider
// face widens the banner over the logo, as far as the window goes. The text sits right under the
// banner's caption, and the banner ends above `frameTop`, the caption of the frame below it.
void fitBanner(QGroupBox& banner, QLabel& text, int frameTop, int windowWidth) {
    // One line as the label measures it, with its frame and margins, and two lines more.
    const int threeLines =
        text.heightForWidth(QWIDGETSIZE_MAX) + 2 * QFontMetrics(text.font()).lineSpacing();
    const int besideText = banner.width() - text.width();
    int width = text.width();
    while (text.heightForWidth(width) >= threeLines &&
           banner.x() + besideText + width < windowWidth) {
        ++width;
    }
    const int top = QFontMetrics(banner.font()).height();
    text.setGeometry(text.x(), top, width, text.heightForWidth(width));
    const int height = text.geometry().bottom() + 1 + kFrameBorder;
    banner.setGeometry(banner.x(), std::min(banner.y(), frameTop - height), besideText + width,
                       height);
}

}  // namespace

int MainWindowView::toPixels(int twips, double dpi) {
    return qRound(twips * dpi / 1440.0);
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
    auto borrow = [&](QWidget* widget, QWidget* parent, int left, int top, int width, int height) {
        place(widget, parent, left, top, width, height);
        borrowed_.append(widget);
    };
    // A label whose size follows its text, as its design size only fits the original face. A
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
    // A frame is called by its caption without the blanks that make room for its picture.
    auto frame = [&](const QString& caption) {
        auto* created = new QGroupBox(caption);
        created->setAccessibleName(caption.trimmed());
        return created;
    };
    auto label = [&](const QString& text, bool bold) {
        auto* created = new QLabel(text);
        created->setFont(textFont(bold));
        setBackground(created, look::kFormBack);
        return created;
    };

    // The window: fixed size, a title bar without buttons.
    window.setWindowTitle(maker::windowCaption());
    window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window.setFixedSize(toPixels(6615, dpiX), toPixels(2625, dpiY));
    window.move(toPixels(1905, dpiX), toPixels(690, dpiY));
    window.setWindowIcon(programIcon());
    // Once its place is known: the native window is made here.
    askForTitleBarWithoutButtons(window);
    window.setFont(textFont(false));
    setBackground(&window, look::kFormBack);
    setColor(&window, QPalette::Button, look::kFormBack);

    makerLogo = new Picture(QStringLiteral("logo.svg"));
    place(makerLogo, &window, 2107, 30, 2400, 600);

    // The error banner over the top left corner, hidden until the counter shows it.
    QGroupBox* banner = &c.errorBanner;
    borrow(banner, &window, 15, -15, 2415, 720);
    banner->setFont(textFont(true));
    setBackground(banner, look::kRed);
    setCaptionColor(banner, kWhite, look::kRed);
    bannerText =
        label(QStringLiteral("In Korvenstaler Software:  Enable the Plugin option."), true);
    place(bannerText, banner, 60, 210, 2280, 450);
    setBackground(bannerText, kYellow);
    setColor(bannerText, QPalette::WindowText, look::kRed);
    setBorder(bannerText);
    bannerText->setWordWrap(true);
    // The text starts at its frame: two lines and the caption take all the room above the frames.
    bannerText->setIndent(0);
    bannerText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bannerText->setToolTip(QStringLiteral("Instance Name"));

    // TCP connection.
    networkFrame = frame(QStringLiteral("     TCP Connection"));
    place(networkFrame, &window, 30, 630, 2460, 1425);
    fitBanner(*banner, *bannerText, networkFrame->y(), window.width());
    networkFrame->setFont(textFont(true));
    setCaptionColor(networkFrame, kBlue, look::kFormBack);
    linkStatusCaption = label(QStringLiteral("Status"), true);
    place(linkStatusCaption, networkFrame, 60, 195, 2355, 195);
    linkStatusCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    borrow(&c.linkStatusLabel, networkFrame, 60, 390, 2340, 240);
    c.linkStatusLabel.setFont(textFont(false));
    c.linkStatusLabel.setAlignment(Qt::AlignCenter);
    setBorder(&c.linkStatusLabel);
    // Screen readers read the status word; the description says what it is the status of.
    c.linkStatusLabel.setAccessibleDescription(QStringLiteral("TCP connection status"));
    borrow(&c.localAddressEdit, networkFrame, 405, 705, 1530, 285);
    c.localAddressEdit.setFont(textFont(false));
    c.localAddressEdit.setToolTip(QString());
    localAddressCaption = label(QStringLiteral("IP:"), false);
    placeSizedToText(localAddressCaption, &c.localAddressEdit, 180, 735);
    localAddressCaption->setBuddy(&c.localAddressEdit);
    borrow(&c.tcpPortEdit, networkFrame, 390, 1080, 825, 285);
    c.tcpPortEdit.setFont(textFont(false));
    c.tcpPortEdit.setToolTip(QString());
    tcpPortCaption = label(QStringLiteral("Port:"), false);
    placeSizedToText(tcpPortCaption, &c.tcpPortEdit, 60, 1080);
    tcpPortCaption->setBuddy(&c.tcpPortEdit);
    borrow(&c.resetButton, networkFrame, 1725, 1080, 675, 285);
    c.resetButton.setFont(textFont(false));
    // Over the blank space at the start of the caption.
    networkPicture = new Picture(QStringLiteral("network.svg"));
    place(networkPicture, networkFrame, 105, 0, 240, 210);

    arrows = new Picture(QStringLiteral("arrows.svg"));
    place(arrows, &window, 2505, 750, 525, 1275);

    // Serial port.
    serialFrame = frame(QStringLiteral("     Serial Port"));
    place(serialFrame, &window, 3045, 630, 3570, 1425);
    serialFrame->setFont(textFont(true));
    setCaptionColor(serialFrame, kBlue, look::kFormBack);
    portStatusCaption = label(QStringLiteral("Status"), true);
    place(portStatusCaption, serialFrame, 1335, 195, 2055, 195);
    portStatusCaption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    borrow(&c.comNumberEdit, serialFrame, 750, 405, 525, 315);
    c.comNumberEdit.setFont(textFont(false));
    c.comNumberEdit.setToolTip(QStringLiteral("Serial RS232 COM Port number"));
    comNumberCaption = label(QStringLiteral("Comm #:"), false);
    placeSizedToText(comNumberCaption, &c.comNumberEdit, 105, 465);
    comNumberCaption->setBuddy(&c.comNumberEdit);
    borrow(&c.portStatusLabel, serialFrame, 1290, 405, 2220, 315);
    c.portStatusLabel.setFont(textFont(true));
    c.portStatusLabel.setAlignment(Qt::AlignCenter);
    setBorder(&c.portStatusLabel);
    c.portStatusLabel.setAccessibleDescription(QStringLiteral("Serial port status"));
    borrow(&c.comSettingsEdit, serialFrame, 735, 750, 1590, 315);
    c.comSettingsEdit.setFont(textFont(false));
    c.comSettingsEdit.setToolTip(QStringLiteral("Bauds,Parity,DataBits,StopBit"));
    comSettingsCaption = label(QStringLiteral("Config:"), false);
    placeSizedToText(comSettingsCaption, &c.comSettingsEdit, 225, 810);
    comSettingsCaption->setBuddy(&c.comSettingsEdit);
    manualPicture = new Picture(QStringLiteral("pdf.svg"));
    manualPicture->makePressable(QAccessible::Link, QStringLiteral("Manual (PDF)"));
    place(manualPicture, serialFrame, 2370, 765, 555, 555);
    borrow(&manualLink, serialFrame, 2955, 1110, 570, 225);
    serialPicture = new Picture(QStringLiteral("serial.svg"));
    place(serialPicture, serialFrame, 105, 0, 255, 210);

    // The bottom row.
    supportPicture = new Picture(QStringLiteral("person.svg"));
    place(supportPicture, &window, 45, 2100, 375, 450);
    borrow(&supportLink, &window, 435, 2355, 1725, 210);
    helpPicture = new Picture(QStringLiteral("help.svg"));
    place(helpPicture, &window, 2235, 2340, 225, 225);
    designHelpPlace_ = helpPicture->pos();
    designHelpGap_ = helpPicture->x() - supportLink.geometry().right() - 1;
    helpPicture->setToolTip(QStringLiteral("Support"));
    helpPicture->makePressable(QAccessible::Button, helpPicture->toolTip());
    borrow(&c.saveButton, &window, 2745, 2115, 1920, 450);
    saveButton_ = &c.saveButton;
    support_ = &supportLink;
    c.saveButton.setToolTip(QString());
    setFace(c.saveButton, QStringLiteral("save_face.svg"), QStringLiteral("Save Configuration"),
            kBlue, c.saveButton.size());
    borrow(&c.closeButton, &window, 4680, 2115, 660, 450);
    c.closeButton.setFont(textFont(true));
    borrow(&c.hideButton, &window, 5355, 2115, 1245, 450);
    setFace(c.hideButton, QStringLiteral("minimize_face.svg"),
            QStringLiteral("Minimize to Tray Icon"), look::kFormBack, c.hideButton.size());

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
    // the design's.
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
    // Never smaller than the design.
    const QFontMetrics metrics(link.font());
    link.resize(std::max(link.width(), metrics.horizontalAdvance(link.text())),
                std::max(link.height(), metrics.height()));
    if (&link != support_) return;
    // The support picture follows the address at the design's distance where the row has room for
    // it, and where it has not stands over the address's end, level with the person picture.
    const QRect address = link.geometry();
    const int after = address.right() + 1 + designHelpGap_;
    if (after + helpPicture->width() + kGap <= saveButton_->x()) {
        helpPicture->move(std::max(designHelpPlace_.x(), after), designHelpPlace_.y());
    } else {
        helpPicture->move(address.right() + 1 - helpPicture->width(), supportPicture->y());
    }
}

MainWindowView::~MainWindowView() {
    for (QWidget* widget : borrowed_) widget->setParent(nullptr);
}

}  // namespace quillmere
