#include "window/main_window_view.h"

#include <QApplication>
#include <QScreen>
#include <algorithm>

#include "desktop/window_system.h"
#include "window/app_look.h"
#include "window/maker.h"

namespace quillmere {

namespace {

// Pixels between a label and the box it names, and of a frame's border.
constexpr int kGap = 1;
constexpr int kFrameBorder = 2;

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
        QStringLiteral("QGroupBox { border: 2px groove %2; margin-top: 6px;"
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
    button.setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 2px outset %1; }"
                                        " QPushButton:pressed { border-style: inset; }")
                             .arg(back.name()));
}

}  // namespace

int MainWindowView::toPixels(int twips, double dpi) { return qRound(twips * dpi / 1440.0); }

MainWindowView::MainWindowView(QWidget& window, MainControls& c, URLLink& LNK_MANUAL,
                               URLLink& URL_SUPPORT) {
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
    // text wider than the room before the box at `boxLeft` ends where the box begins, reaching
    // left as far as the frame's border.
    auto placeSizedToText = [&](QLabel* label, QWidget* parent, int left, int top, int boxLeft) {
        label->setParent(parent);
        const QFontMetrics metrics(label->font());
        const int width = metrics.horizontalAdvance(label->text());
        const int x = std::max(kFrameBorder, std::min(toPixels(left, dpiX),
                                                      toPixels(boxLeft, dpiX) - kGap - width));
        label->setGeometry(x, toPixels(top, dpiY), width, metrics.height());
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

    Picture1_1 = new Picture(QStringLiteral("logo.svg"));
    place(Picture1_1, &window, 2107, 30, 2400, 600);

    // The error banner over the top left corner, hidden until the counter shows it.
    QGroupBox* banner = &c.FR_ERROR;
    borrow(banner, &window, 15, -15, 2415, 720);
    banner->setFont(textFont(true));
    setBackground(banner, look::kRed);
    setCaptionColor(banner, kWhite, look::kRed);
    Label4 = label(QStringLiteral("In Korvenstaler Software:  Enable the Plugin option."), true);
    place(Label4, banner, 60, 210, 2280, 450);
    setBackground(Label4, kYellow);
    setColor(Label4, QPalette::WindowText, look::kRed);
    setBorder(Label4);
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label4->setToolTip(QStringLiteral("Instance Name"));

    // TCP connection.
    Frame1 = frame(QStringLiteral("     TCP Connection"));
    place(Frame1, &window, 30, 630, 2460, 1425);
    Frame1->setFont(textFont(true));
    setCaptionColor(Frame1, kBlue, look::kFormBack);
    Label1_16 = label(QStringLiteral("Status"), true);
    place(Label1_16, Frame1, 60, 195, 2355, 195);
    Label1_16->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    borrow(&c.AFF_TCP_STATUS, Frame1, 60, 390, 2340, 240);
    c.AFF_TCP_STATUS.setFont(textFont(false));
    c.AFF_TCP_STATUS.setAlignment(Qt::AlignCenter);
    setBorder(&c.AFF_TCP_STATUS);
    // Screen readers read the status word; the description says what it is the status of.
    c.AFF_TCP_STATUS.setAccessibleDescription(QStringLiteral("TCP connection status"));
    Label1_14 = label(QStringLiteral("IP:"), false);
    placeSizedToText(Label1_14, Frame1, 180, 735, 405);
    Label1_14->setBuddy(&c.INP_IP_TCP);
    borrow(&c.INP_IP_TCP, Frame1, 405, 705, 1530, 285);
    c.INP_IP_TCP.setFont(textFont(false));
    c.INP_IP_TCP.setToolTip(QString());
    Label1_13 = label(QStringLiteral("Port:"), false);
    placeSizedToText(Label1_13, Frame1, 60, 1080, 390);
    Label1_13->setBuddy(&c.INP_IP_PORT);
    borrow(&c.INP_IP_PORT, Frame1, 390, 1080, 825, 285);
    c.INP_IP_PORT.setFont(textFont(false));
    c.INP_IP_PORT.setToolTip(QString());
    borrow(&c.B_IP_RESET, Frame1, 1725, 1080, 675, 285);
    c.B_IP_RESET.setFont(textFont(false));
    // Over the blank space at the start of the caption.
    Picture3_0 = new Picture(QStringLiteral("network.svg"));
    place(Picture3_0, Frame1, 105, 0, 240, 210);

    Picture4 = new Picture(QStringLiteral("arrows.svg"));
    place(Picture4, &window, 2505, 750, 525, 1275);

    // Serial port.
    Frame2 = frame(QStringLiteral("     Serial Port"));
    place(Frame2, &window, 3045, 630, 3570, 1425);
    Frame2->setFont(textFont(true));
    setCaptionColor(Frame2, kBlue, look::kFormBack);
    Label1_1 = label(QStringLiteral("Status"), true);
    place(Label1_1, Frame2, 1335, 195, 2055, 195);
    Label1_1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label2 = label(QStringLiteral("Comm #:"), false);
    placeSizedToText(Label2, Frame2, 105, 465, 750);
    Label2->setBuddy(&c.INP_COMM_NO);
    borrow(&c.INP_COMM_NO, Frame2, 750, 405, 525, 315);
    c.INP_COMM_NO.setFont(textFont(false));
    c.INP_COMM_NO.setToolTip(QStringLiteral("Serial RS232 COM Port number"));
    borrow(&c.PORT_MSG, Frame2, 1290, 405, 2220, 315);
    c.PORT_MSG.setFont(textFont(true));
    c.PORT_MSG.setAlignment(Qt::AlignCenter);
    setBorder(&c.PORT_MSG);
    c.PORT_MSG.setAccessibleDescription(QStringLiteral("Serial port status"));
    Label3 = label(QStringLiteral("Config:"), false);
    placeSizedToText(Label3, Frame2, 225, 810, 735);
    Label3->setBuddy(&c.INP_COMM_CFG);
    borrow(&c.INP_COMM_CFG, Frame2, 735, 750, 1590, 315);
    c.INP_COMM_CFG.setFont(textFont(false));
    c.INP_COMM_CFG.setToolTip(QStringLiteral("Bauds,Parity,DataBits,StopBit"));
    PIC_MANUAL = new Picture(QStringLiteral("pdf.svg"));
    PIC_MANUAL->makePressable(QAccessible::Link, QStringLiteral("Manual (PDF)"));
    place(PIC_MANUAL, Frame2, 2370, 765, 555, 555);
    borrow(&LNK_MANUAL, Frame2, 2955, 1110, 570, 225);
    Picture3_1 = new Picture(QStringLiteral("serial.svg"));
    place(Picture3_1, Frame2, 105, 0, 255, 210);

    // The bottom row.
    Picture1_5 = new Picture(QStringLiteral("person.svg"));
    place(Picture1_5, &window, 45, 2100, 375, 450);
    borrow(&URL_SUPPORT, &window, 435, 2355, 1725, 210);
    B_HLP = new Picture(QStringLiteral("help.svg"));
    place(B_HLP, &window, 2235, 2340, 225, 225);
    designHelpLeft_ = B_HLP->x();
    B_HLP->setToolTip(QStringLiteral("Support"));
    B_HLP->makePressable(QAccessible::Button, B_HLP->toolTip());
    borrow(&c.B_SAVE_CFG, &window, 2745, 2115, 1920, 450);
    saveButton_ = &c.B_SAVE_CFG;
    support_ = &URL_SUPPORT;
    c.B_SAVE_CFG.setToolTip(QString());
    setFace(c.B_SAVE_CFG, QStringLiteral("save_face.svg"), QStringLiteral("Save Configuration"), kBlue,
            c.B_SAVE_CFG.size());
    borrow(&c.Command1, &window, 4680, 2115, 660, 450);
    c.Command1.setFont(textFont(true));
    borrow(&c.B_MIN, &window, 5355, 2115, 1245, 450);
    setFace(c.B_MIN, QStringLiteral("minimize_face.svg"), QStringLiteral("Minimize to Tray Icon"),
            look::kFormBack, c.B_MIN.size());

    // The banner covers whatever it overlaps when it comes up.
    banner->raise();

    // Tab goes down the left frame, then the right one, then along the bottom row.
    QWidget* const tabOrder[] = {&c.INP_IP_TCP,   &c.INP_IP_PORT, &c.B_IP_RESET, &c.INP_COMM_NO,
                                 &c.INP_COMM_CFG, PIC_MANUAL,     &LNK_MANUAL,   &URL_SUPPORT,
                                 B_HLP,           &c.B_SAVE_CFG,  &c.Command1,   &c.B_MIN};
    for (size_t i = 1; i < std::size(tabOrder); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    // The links' texts are set after the window is laid out, and the maker's may be longer than
    // the design's.
    for (URLLink* link : {&LNK_MANUAL, &URL_SUPPORT}) {
        QObject::connect(link, &URLLink::PropertyChanged, &window, [this, link](const QString& name) {
            if (name == QLatin1String("Text")) fitToText(*link);
        });
    }
}

void MainWindowView::fitToText(URLLink& link) {
    // Never smaller than the design.
    const QFontMetrics metrics(link.font());
    link.resize(std::max(link.width(), metrics.horizontalAdvance(link.Text())),
                std::max(link.height(), metrics.height()));
    if (&link != support_) return;
    // The support picture follows the address, as far as the save button leaves it room.
    const int after = link.x() + link.width() + kGap;
    const int last = saveButton_->x() - kGap - B_HLP->width();
    B_HLP->move(std::max(designHelpLeft_, std::min(after, last)), B_HLP->y());
}

MainWindowView::~MainWindowView() {
    for (QWidget* widget : borrowed_) widget->setParent(nullptr);
}

}  // namespace quillmere
