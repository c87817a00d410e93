#include "window/app_look.h"

#include <QApplication>
#include <QCursor>

namespace quillmere {

QFont textFont(bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    // Set explicitly, so that a bold frame title does not make its controls bold.
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setUnderline(false);
    font.setItalic(false);
    return font;
}

void setAppPointer(AppPointer pointer) {
    // One setting rather than Qt's stack of overrides: setting the default clears them all.
    if (pointer == AppPointer::Default) {
        while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    } else if (QApplication::overrideCursor()) {
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

AppPointer appPointer() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor ? AppPointer::Wait : AppPointer::Default;
}

}  // namespace quillmere
