// The main window as it is drawn: a colour sample per main control, taken at places computed from
// the layout in twips. Under Xvfb (see tests/CMakeLists.txt) the picture is what the X server
// shows; on the offscreen platform it is the window's own rendering. With QUILLMERE_SCREENSHOT set
// to a file name the picture is also saved there (docs/main-window.png).

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include "bridge/f_main.h"
#include "support/fakes.h"

namespace quillmere {
namespace {

struct Sample {
    const char* what;
    int xTwips, yTwips;  // from the top left of the client area
    QColor expected;
};

const QColor kWindowBack{212, 208, 200};

class Screenshot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Nothing of the run lands in the real home or prefix.
        home_ = new QTemporaryDir;
        qputenv("HOME", home_->path().toLocal8Bit());
        qputenv("QUILLMERE_PREFIX", (home_->path() + QStringLiteral("/prefix")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home_->path() + QStringLiteral("/data")).toLocal8Bit());
        if (!QCoreApplication::instance()) {
            // The platform the run was given (xcb under Xvfb), not the shared offscreen one.
            static int argc = 1;
            static char name[] = "quillmere-screenshot";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
    }

    static QImage picture(F_MAIN& window) {
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            return window.screen()->grabWindow(window.winId()).toImage();
        }
        return window.grab().toImage();
    }

    static QPoint pixel(const Sample& sample) {
        return {MainWindowView::toPixels(sample.xTwips, 96), MainWindowView::toPixels(sample.yTwips, 96)};
    }

    static bool close(QColor a, QColor b) {
        return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 &&
               qAbs(a.blue() - b.blue()) <= 8;
    }

    static inline QTemporaryDir* home_ = nullptr;
};

TEST_F(Screenshot, MainControlsShowTheirColoursAtTheirPlaces) {
    test::FakeComponents fakes;
    F_MAIN window(std::move(fakes.components));
    ASSERT_DOUBLE_EQ(window.screen()->logicalDotsPerInchX(), 96.0) << "samples are laid out at 96 dpi";

    // Start-up leaves the port open and the link listening, and the window hidden; the tray
    // shows it again.
    window.Form_Load();
    window.show();
    ASSERT_EQ(window.controls().AFF_TCP_STATUS.caption(), QStringLiteral("LISTEN"));
    ASSERT_EQ(window.controls().PORT_MSG.caption(), QStringLiteral("PORT OPEN"));

    const Sample windowBack{"window background", 5250, 300, kWindowBack};
    QImage shot;
    ASSERT_TRUE(test::waitFor([&] {
        shot = picture(window);
        return shot.width() >= 441 && close(shot.pixelColor(pixel(windowBack)), kWindowBack);
    })) << "the window never showed";
    EXPECT_EQ(shot.size(), QSize(441, 175));

    const QByteArray savePath = qgetenv("QUILLMERE_SCREENSHOT");
    if (!savePath.isEmpty()) {
        ASSERT_TRUE(shot.save(QString::fromLocal8Bit(savePath)));
    }

    const Sample samples[] = {
        windowBack,
        // Frame1 at (30, 630): the link status, red while listening; blank frame area.
        {"AFF_TCP_STATUS", 30 + 60 + 60, 630 + 390 + 120, QColor(255, 0, 0)},
        {"Frame1", 30 + 2200, 630 + 780, kWindowBack},
        // Frame2 at (3045, 630): the port status, green once open; blank frame area.
        {"PORT_MSG", 3045 + 1290 + 60, 630 + 405 + 157, QColor(0, 255, 0)},
        {"Frame2", 3045 + 300, 630 + 1250, kWindowBack},
        // The save button's face is blue just inside its border.
        {"B_SAVE_CFG", 2745 + 45, 2115 + 60, QColor(0, 0, 255)},
        {"B_MIN", 5355 + 45, 2115 + 60, kWindowBack},
        {"below the frames", 2600, 2085, kWindowBack},
    };
    for (const Sample& sample : samples) {
        const QColor seen = shot.pixelColor(pixel(sample));
        EXPECT_TRUE(close(seen, sample.expected))
            << sample.what << " at " << pixel(sample).x() << "," << pixel(sample).y() << " is "
            << seen.name().toStdString() << ", expected " << sample.expected.name().toStdString();
    }

    // The banner comes up at the next tick once the counter is full.
    window.controls().TIM_MSG.Tag = QStringLiteral("10");
    const Sample banner[] = {
        {"FR_ERROR", 15 + 1995, -15 + 60, QColor(255, 0, 0)},
        {"Label4", 15 + 60 + 2200, -15 + 210 + 395, QColor(255, 255, 0)},
    };
    const bool shown = test::waitFor([&] {
        shot = picture(window);
        return close(shot.pixelColor(pixel(banner[0])), banner[0].expected);
    });
    ASSERT_TRUE(shown) << "the banner never showed";
    for (const Sample& sample : banner) {
        const QColor seen = shot.pixelColor(pixel(sample));
        EXPECT_TRUE(close(seen, sample.expected))
            << sample.what << " is " << seen.name().toStdString();
    }
}


// Where the label's text is laid out with the label's own font.
QRect textArea(const QLabel& label) {
    const QRect inside = label.contentsRect();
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
    test::FakeComponents fakes;
    F_MAIN window(std::move(fakes.components));
    window.Form_Load();
    window.show();
    ASSERT_TRUE(test::waitFor([&] { return window.isVisible(); }));
    // The banner too, and the longest words of the two status labels.
    window.controls().FR_ERROR.show();
    window.controls().AFF_TCP_STATUS.setCaption(QStringLiteral("CONNECT"));
    window.controls().PORT_MSG.setCaption(QStringLiteral("PORT ERROR"));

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
        for (QWidget* parent = label->parentWidget(); parent != &window; parent = parent->parentWidget()) {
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

}  // namespace
}  // namespace quillmere
