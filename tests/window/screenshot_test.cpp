// The main window as it is drawn: a colour sample per main control, taken at places computed from
// the layout in twips, and the pictures compared with their images drawn at the screen's pixels.
// Under Xvfb (see tests/CMakeLists.txt) the picture is what the X server shows; on the offscreen
// platform it is the window's own rendering. QUILLMERE_SCALE is the scaling the run is given
// (1.5 for 150 %; 1 when unset), which the window must show; QUILLMERE_FACE the face its fonts
// hold. With QUILLMERE_SCREENSHOT set to a file name the picture is also saved there
// (docs/main-window*.png), and with QUILLMERE_BANNER_SCREENSHOT the picture with the banner up
// (docs/main-window-banner.png).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QWindow>
#include <QtMath>
#include <algorithm>

#include "support/window/widget_fakes.h"
#include "support/window/window_test_access.h"
#include "window/main_window.h"

namespace quillmere {
namespace {

struct Sample {
    const char* what;
    int xTwips, yTwips;  // from the top left of the client area
    QColor expected;
};

const QColor kWindowBack{212, 208, 200};
// Pixels between a text's ink and the controls around it, so that they do not touch.
constexpr int kTextClearance = 1;
// On the window's background, right of the logo.
const Sample kBlankPlace{"window background", 5250, 300, kWindowBack};

class Screenshot : public ::testing::Test {
  public:
    // The scaling the run was given.
    static qreal scale() {
        bool ok = false;
        const double given = qEnvironmentVariable("QUILLMERE_SCALE").toDouble(&ok);
        return ok ? given : 1.0;
    }

  protected:
    static void SetUpTestSuite() {
        // Nothing of the run lands in the real home or prefix.
        home_ = new QTemporaryDir;
        qputenv("HOME", home_->path().toLocal8Bit());
        qputenv("QUILLMERE_PREFIX", (home_->path() + QStringLiteral("/prefix")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home_->path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home_->path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home_->path() + QStringLiteral("/cache")).toLocal8Bit());
        if (!QCoreApplication::instance()) {
            // The platform the run was given (xcb under Xvfb), not the shared offscreen one.
            static int argc = 1;
            static char name[] = "quillmere-screenshot";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    static QImage picture(MainWindow& window) {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            return window.screen()->grabWindow(window.winId()).toImage();
        }
        return window.grab().toImage();
    }

    // A place given in twips, in the picture's pixels.
    static QPoint pixel(const Sample& sample) {
        return {qRound(sample.xTwips * scale() / 15.0), qRound(sample.yTwips * scale() / 15.0)};
    }

    // Waits until the window shows whole, with its background where no control is.
    static bool shown(MainWindow& window, QImage& shot) {
        return test::waitFor([&] {
            shot = picture(window);
            return shot.width() >= qRound(441 * scale()) &&
                   close(shot.pixelColor(pixel(kBlankPlace)), kWindowBack);
        });
    }

    static void saveIfAsked(const QImage& shot, const char* variable) {
        const QByteArray path = qgetenv(variable);
        if (!path.isEmpty()) {
            ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path))) << variable;
        }
    }

    static bool close(QColor a, QColor b) {
        return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
               qAbs(a.blue() - b.blue()) <= 8;
    }

    static inline QTemporaryDir* home_ = nullptr;
};

TEST_F(Screenshot, MainControlsShowTheirColoursAtTheirPlaces) {
    test::FakeWindow program;
    MainWindow& window = program.window;
    ASSERT_DOUBLE_EQ(window.screen()->logicalDotsPerInchX(), 96.0)
        << "samples are laid out at 96 dpi";
    ASSERT_DOUBLE_EQ(window.devicePixelRatio(), scale()) << "the run's scaling did not take effect";

    // Start-up leaves the port open and the link listening, and the window hidden; the tray
    // shows it again.
    window.startUp();
    window.show();
    ASSERT_EQ(window.controls().linkStatusLabel.text(), QStringLiteral("LISTEN"));
    ASSERT_EQ(window.controls().portStatusLabel.text(), QStringLiteral("PORT OPEN"));

    QImage shot;
    ASSERT_TRUE(shown(window, shot)) << "the window never showed";
    EXPECT_EQ(shot.size(), QSize(441, 175) * scale());
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()))
        << "the window does not fit its screen";

    saveIfAsked(shot, "QUILLMERE_SCREENSHOT");

    const Sample samples[] = {
        kBlankPlace,
        // networkFrame at (30, 630): the link status, red while listening; blank frame area.
        {"linkStatusLabel", 30 + 60 + 60, 630 + 390 + 120, QColor(255, 0, 0)},
        {"networkFrame", 30 + 2200, 630 + 780, kWindowBack},
        // serialFrame at (3045, 630): the port status, green once open; blank frame area.
        {"portStatusLabel", 3045 + 1290 + 60, 630 + 405 + 157, QColor(0, 255, 0)},
        {"serialFrame", 3045 + 300, 630 + 1250, kWindowBack},
        // The save button's face is blue just inside its border.
        {"saveButton", 2745 + 45, 2115 + 60, QColor(0, 0, 255)},
        {"hideButton", 5355 + 45, 2115 + 60, kWindowBack},
        {"below the frames", 2600, 2085, kWindowBack},
    };
    for (const Sample& sample : samples) {
        const QColor seen = shot.pixelColor(pixel(sample));
        EXPECT_TRUE(close(seen, sample.expected))
            << sample.what << " at " << pixel(sample).x() << "," << pixel(sample).y() << " is "
            << seen.name().toStdString() << ", expected " << sample.expected.name().toStdString();
    }

    // The banner comes up at the next tick once the counter is full.
    WindowTestAccess::setSecondsWithoutCompanion(window.statusDisplay(), 10);
    // The text's place follows the face: its top right corner, above the first line.
    const QPoint textCorner =
        window.view().bannerText->mapTo(&window, QPoint(window.view().bannerText->width() - 3, 2));
    const Sample banner[] = {
        {"errorBanner", 15 + 1995, -15 + 60, QColor(255, 0, 0)},
        {"bannerText", textCorner.x() * 15, textCorner.y() * 15, QColor(255, 255, 0)},
    };
    const bool bannerShown = test::waitFor([&] {
        shot = picture(window);
        return close(shot.pixelColor(pixel(banner[0])), banner[0].expected);
    });
    ASSERT_TRUE(bannerShown) << "the banner never showed";
    saveIfAsked(shot, "QUILLMERE_BANNER_SCREENSHOT");
    for (const Sample& sample : banner) {
        const QColor seen = shot.pixelColor(pixel(sample));
        EXPECT_TRUE(close(seen, sample.expected))
            << sample.what << " is " << seen.name().toStdString();
    }
}

// Whether two colours differ clearly: more than antialiasing or dithering makes them.
bool differ(QColor a, QColor b) {
    return std::max({qAbs(a.red() - b.red()), qAbs(a.green() - b.green()),
                     qAbs(a.blue() - b.blue())}) > 64;
}

// The share of the area's pixels that differ clearly from the reference, at the best of the places
// up to a pixel around it: a fractional scaling rounds places to whole pixels.
double mismatch(const QImage& shot, const QRect& area, const QImage& reference) {
    double best = 1.0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int differing = 0;
            for (int y = 0; y < area.height(); ++y) {
                for (int x = 0; x < area.width(); ++x) {
                    if (differ(shot.pixelColor(area.x() + dx + x, area.y() + dy + y),
                               reference.pixelColor(x, y))) {
                        ++differing;
                    }
                }
            }
            best = std::min(best, double(differing) / (area.width() * area.height()));
        }
    }
    return best;
}

// Sharp ways a picture can come onto the screen: drawn from its image into its place, or drawn at
// its size in whole pixels and copied there.
enum class Drawing { Straight, WholePixels };

// The picture `image` as it comes into `device` (in the screenshot's pixels, not necessarily
// whole ones) over `back`, cut to `area`.
QImage drawn(const QString& image, const QRectF& device, const QRect& area, const QColor& back,
             Drawing how) {
    QImage drawing(area.size(), QImage::Format_ARGB32);
    drawing.fill(back);
    QPainter painter(&drawing);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF place = device.translated(-area.topLeft());
    switch (how) {
        case Drawing::Straight:
            QSvgRenderer(QStringLiteral(":/quillmere/") + image).render(&painter, place);
            break;
        case Drawing::WholePixels:
            painter.drawPixmap(place.topLeft().toPoint(),
                               programPicture(image, place.size().toSize()));
            break;
    }
    return drawing;
}

// Every picture is drawn for the screen's pixels: at 150 % and 200 % as sharp as at 100 %, not an
// enlarged copy of the small one.
TEST_F(Screenshot, PicturesAreDrawnForTheScreensPixels) {
    test::FakeWindow program;
    MainWindow& window = program.window;
    window.startUp();
    window.show();
    QImage shot;
    ASSERT_TRUE(shown(window, shot)) << "the window never showed";

    MainWindowView& view = window.view();
    MainControls& controls = window.controls();
    const struct {
        const char* image;
        QWidget* widget;
        QColor back;
        int border;  // pixels of the widget around the picture
    } cases[] = {
        {"logo.svg", view.makerLogo, kWindowBack, 0},
        {"arrows.svg", view.arrows, kWindowBack, 0},
        {"pdf.svg", view.manualPicture, kWindowBack, 0},
        {"person.svg", view.supportPicture, kWindowBack, 0},
        {"help.svg", view.helpPicture, kWindowBack, 0},
        // The faces of the picture buttons, inside their 2-pixel borders.
        {"save_face.svg", &controls.saveButton, QColor(0, 0, 255), 2},
        {"minimize_face.svg", &controls.hideButton, kWindowBack, 2},
    };
    for (const auto& c : cases) {
        const QString image = QString::fromLatin1(c.image);
        const QRect inWidget = c.widget->rect().adjusted(c.border, c.border, -c.border, -c.border);
        const QRectF device(QPointF(c.widget->mapTo(&window, inWidget.topLeft())) * scale(),
                            QSizeF(inWidget.size()) * scale());
        const QRect area = device.toAlignedRect();
        // An enlarged picture differs in 2 % to 7 % of its pixels.
        const double differing = std::min(
            mismatch(shot, area, drawn(image, device, area, c.back, Drawing::Straight)),
            mismatch(shot, area, drawn(image, device, area, c.back, Drawing::WholePixels)));
        EXPECT_LT(differing, 0.015) << c.image << ": " << differing * 100
                                    << " % of its pixels differ from the image drawn at "
                                    << area.width() << "x" << area.height() << " pixels";
    }
}

// Where the label's text is laid out with the label's own font.
QRect textArea(const QLabel& label) {
    const QRect inside = label.contentsRect();
    // A wrapped text takes the lines it is broken into.
    if (label.wordWrap()) {
        return QFontMetrics(label.font())
            .boundingRect(inside, int(label.alignment()) | Qt::TextWordWrap, label.text());
    }
    const int width = QFontMetrics(label.font()).horizontalAdvance(label.text());
    const Qt::Alignment horizontal = label.alignment() & Qt::AlignHorizontal_Mask;
    const int left = horizontal & Qt::AlignHCenter ? inside.left() + (inside.width() - width) / 2
                     : horizontal & Qt::AlignRight ? inside.right() + 1 - width
                                                   : inside.left();
    const int height = std::min(QFontMetrics(label.font()).height(), inside.height());
    const Qt::Alignment vertical = label.alignment() & Qt::AlignVertical_Mask;
    const int top = vertical & Qt::AlignTop      ? inside.top()
                    : vertical & Qt::AlignBottom ? inside.bottom() + 1 - height
                                                 : inside.top() + (inside.height() - height) / 2;
    return {left, top, width, height};
}

// What hides part of a widget: a later visible sibling of it or of one of its parents stacks over
// it, and every parent cuts it off at its edges.
QList<QWidget*> coveringWidgets(QWidget& widget, QWidget& window) {
    QList<QWidget*> over;
    for (QWidget* below = &widget; below != &window; below = below->parentWidget()) {
        const QObjectList siblings = below->parentWidget()->children();
        for (qsizetype i = siblings.indexOf(below) + 1; i < siblings.size(); ++i) {
            auto* sibling = qobject_cast<QWidget*>(siblings[i]);
            if (sibling && sibling->isVisible()) over.append(sibling);
        }
    }
    return over;
}

QRect onWindow(const QWidget& widget, const QRect& rect, QWidget& window) {
    return {widget.mapTo(&window, rect.topLeft()), rect.size()};
}

TEST_F(Screenshot, EveryLabelShowsItsWholeText) {
    test::FakeWindow program;
    MainWindow& window = program.window;
    window.startUp();
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible(); }));
    // The banner too, and the longest words of the two status labels.
    window.controls().errorBanner.show();
    window.controls().linkStatusLabel.setText(QStringLiteral("CONNECT"));
    window.controls().portStatusLabel.setText(QStringLiteral("PORT ERROR"));

    int checked = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
        ++checked;
        const std::string name = label->text().toStdString();
        const QRect text = onWindow(*label, textArea(*label), window);
        const int width = text.width();
        EXPECT_LE(width, label->contentsRect().width())
            << name << ": the text needs " << width << " pixels, the label holds "
            << label->contentsRect().width();
        // A line below the box would show no cut-off ink at all.
        EXPECT_LE(text.height(), label->contentsRect().height())
            << name << ": the text needs " << text.height() << " pixels of height, the label holds "
            << label->contentsRect().height();
        for (QWidget* parent = label->parentWidget(); parent != &window;
             parent = parent->parentWidget()) {
            EXPECT_TRUE(onWindow(*parent, parent->rect(), window).contains(text))
                << name << " is cut off by its container " << parent->metaObject()->className()
                << " at " << parent->x() << "," << parent->y() << " " << parent->width() << "x"
                << parent->height() << "; the text takes " << text.x() << "," << text.y() << " "
                << text.width() << "x" << text.height() << " on the window";
        }
        for (QWidget* over : coveringWidgets(*label, window)) {
            EXPECT_FALSE(onWindow(*over, over->rect(), window).intersects(text))
                << name << " lies partly under " << over->metaObject()->className() << " at "
                << over->x() << "," << over->y() << "; the text takes " << text.left() << " to "
                << text.right() << " on the window";
        }
    }
    EXPECT_GE(checked, 10);
}

// The whole pixels of the picture inside `rect` of `widget`: at a fractional scaling those on the
// edges are shared with what lies around it.
QRect inPicture(const QWidget& widget, const QRect& rect, QWidget& window) {
    const QRectF area = QRectF(onWindow(widget, rect, window));
    const qreal scale = Screenshot::scale();
    return QRect(QPoint(qCeil(area.left() * scale), qCeil(area.top() * scale)),
                 QPoint(qFloor(area.right() * scale) - 1, qFloor(area.bottom() * scale) - 1));
}

// The commonest colour of `area` of the picture: the background of a text.
QColor commonestColour(const QImage& shot, const QRect& area) {
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
    }
    const auto commonest = std::max_element(counts.keyValueBegin(), counts.keyValueEnd(),
                                            [](auto a, auto b) { return a.second < b.second; });
    return QColor::fromRgb(commonest->first);
}

// Where the ink of a text lies in `area` of the picture: the pixels that differ clearly from its
// background. Empty where there is no text.
QRect inkIn(const QImage& shot, const QRect& area) {
    const QColor back = commonestColour(shot, area);
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (differ(shot.pixelColor(x, y), back)) ink |= QRect(x, y, 1, 1);
        }
    }
    return ink;
}

// The size of the ink of `text` drawn whole in `font` and `colour`, wrapped at `width` where
// `wrap` says so, on `back`, at the picture's scale.
QSize wholeInk(const QString& text, const QFont& font, const QColor& colour, int width, bool wrap,
               const QColor& back) {
    const qreal scale = Screenshot::scale();
    const QSize room = QSize(width + 400, QFontMetrics(font).height() * 4 + 200);
    QImage drawing(room * scale, QImage::Format_RGB32);
    drawing.setDevicePixelRatio(scale);
    drawing.fill(back);
    QPainter painter(&drawing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(QPoint(10, 10), QSize(width, room.height() - 20)),
                     int(Qt::AlignLeft | Qt::AlignTop) | (wrap ? int(Qt::TextWordWrap) : 0), text);
    painter.end();
    return inkIn(drawing, drawing.rect()).size();
}

// The same for the label's text, with its font and wrapping at its width, on its background.
QSize wholeInk(const QLabel& label, const QColor& back) {
    return wholeInk(label.text(), label.font(), label.palette().color(label.foregroundRole()),
                    label.contentsRect().width(), label.wordWrap(), back);
}

std::string describe(const QWidget& widget) {
    QString name = widget.accessibleName();
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) name = label->text();
    return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
        .arg(QString::fromLatin1(widget.metaObject()->className()), name)
        .arg(widget.x())
        .arg(widget.y())
        .arg(widget.width())
        .arg(widget.height())
        .toStdString();
}

// The controls beside `widget`: the visible siblings of it and of each of its containers, but for
// those it lies over or under, which the test of overlaps judges.
QList<QWidget*> neighbours(QWidget& widget, QWidget& window) {
    QList<QWidget*> beside;
    for (QWidget* inner = &widget; inner != &window; inner = inner->parentWidget()) {
        for (QObject* child : inner->parentWidget()->children()) {
            auto* sibling = qobject_cast<QWidget*>(child);
            if (sibling && sibling != inner && sibling->isVisibleTo(&window) &&
                !sibling->isWindow() && !sibling->geometry().intersects(inner->geometry())) {
                beside.append(sibling);
            }
        }
    }
    return beside;
}

// With the banner up, in the face of the run: every label's text as drawn ends inside its box,
// clear of the controls around it, and no control lies over another but where the design has it.
TEST_F(Screenshot, TextsFitAndControlsKeepApartWithTheBannerUp) {
    test::FakeWindow program;
    MainWindow& window = program.window;
    MainControls& controls = window.controls();
    window.startUp();
    controls.errorBanner.show();
    window.show();
    const QString face = qEnvironmentVariable("QUILLMERE_FACE");
    if (!face.isEmpty()) {
        ASSERT_EQ(QFontInfo(window.view().bannerText->font()).family(), face)
            << "the run's fonts did not take effect: is the face installed (scripts/install-deps)?";
    }
    QImage shot;
    ASSERT_TRUE(shown(window, shot)) << "the window never showed";

    // The banner comes up over the maker's logo; the TCP frame's picture reaches into the blank top
    // of the "Status" caption below it.
    MainWindowView& view = window.view();
    const QWidget* const overlapsByDesign[][2] = {{&controls.errorBanner, view.makerLogo},
                                                  {view.networkPicture, view.linkStatusHeading}};
    auto byDesign = [&](const QWidget* a, const QWidget* b) {
        return std::any_of(
            std::begin(overlapsByDesign), std::end(overlapsByDesign), [&](const auto& pair) {
                return (pair[0] == a && pair[1] == b) || (pair[0] == b && pair[1] == a);
            });
    };
    QList<QWidget*> visible;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        if (widget->isVisibleTo(&window) && !widget->isWindow()) visible.append(widget);
    }
    for (QWidget* a : visible) {
        for (QWidget* b : visible) {
            if (a >= b || a->parentWidget() != b->parentWidget() || byDesign(a, b)) continue;
            EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                << describe(*a) << " and " << describe(*b) << " overlap";
        }
    }

    // Pixels of the picture a text's ink keeps from any other control.
    const int clearance = qCeil(kTextClearance * scale());
    int checked = 0;
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty()) continue;
        ++checked;
        const QRect box = inPicture(*label, label->contentsRect(), window);
        const QRect ink = inkIn(shot, box);
        ASSERT_FALSE(ink.isEmpty()) << describe(*label) << " shows no text";
        // A text cut off by its box shows less ink than the text drawn whole; a pixel less where a
        // fractional scaling places it differently.
        const QSize whole = wholeInk(*label, commonestColour(shot, box));
        EXPECT_GE(ink.width(), whole.width() - 1)
            << describe(*label) << ": shows " << ink.width() << " pixels of the text's width "
            << whole.width();
        EXPECT_GE(ink.height(), whole.height() - 1)
            << describe(*label) << ": shows " << ink.height() << " pixels of the text's height "
            << whole.height();
        const QRect around = ink.adjusted(-clearance, -clearance, clearance, clearance);
        for (QWidget* other : neighbours(*label, window)) {
            EXPECT_FALSE(around.intersects(inPicture(*other, other->rect(), window)))
                << describe(*label) << ": the text comes within " << kTextClearance << " pixels of "
                << describe(*other);
        }
    }
    EXPECT_GE(checked, 10);
}

// In the face of the run, every frame's title shows whole: the banner's inside the window, the two
// frames' right of the pictures drawn at their start.
TEST_F(Screenshot, FrameTitlesShowWholeBesideTheirPictures) {
    test::FakeWindow program;
    MainWindow& window = program.window;
    window.startUp();
    window.controls().errorBanner.show();
    window.show();
    QImage shot;
    ASSERT_TRUE(shown(window, shot)) << "the window never showed";
    MainWindowView& view = window.view();
    const struct {
        QGroupBox* frame;
        QWidget* picture;  // over the blank start of the title, or none
        QColor colour;
    } frames[] = {{&window.controls().errorBanner, nullptr, look::kBannerTitle},
                  {view.networkFrame, view.networkPicture, look::kFrameTitle},
                  {view.serialFrame, view.serialPicture, look::kFrameTitle}};
    for (const auto& f : frames) {
        const std::string name = f.frame->title().trimmed().toStdString();
        // With the smoothed edges of the first and last letters, which reach past the text's
        // advance.
        QRect title = frameTitleArea(*f.frame).adjusted(-2, 0, 2, 0);
        ASSERT_FALSE(title.isEmpty()) << name;
        // What the picture covers shows none of the title.
        if (f.picture) title.setLeft(std::max(title.left(), f.picture->geometry().right() + 1));
        const QRect box = inPicture(*f.frame, title, window) & shot.rect();
        const QColor back = commonestColour(shot, box);
        const QRect ink = inkIn(shot, box);
        ASSERT_FALSE(ink.isEmpty()) << name << " shows no title";
        const QSize whole = wholeInk(f.frame->title().trimmed(), f.frame->font(), f.colour,
                                     f.frame->width() * 2, false, back);
        EXPECT_GE(ink.width(), whole.width() - 1)
            << name << ": shows " << ink.width() << " pixels of the title's width "
            << whole.width();
        EXPECT_GE(ink.height(), whole.height() - 1)
            << name << ": shows " << ink.height() << " pixels of the title's height "
            << whole.height();
    }
}

}  // namespace
}  // namespace quillmere
