// Draws the link pointer at build time and writes its pixels as a C++ header:
// draw_link_pointer <out.h>. The program takes the picture from there instead of painting it.

#include <QFile>
#include <cstdio>

#include "window/link_pointer_drawing.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_link_pointer <out.h>\n");
        return 2;
    }
    // A picture without text: no application object (and no platform) is needed.
    const QImage image = quillmere::drawLinkPointer();
    QByteArray text =
        "// Made by window/tools/draw_link_pointer.cpp: the link pointer, premultiplied ARGB.\n"
        "#pragma once\n\n#include <cstdint>\n\n"
        "inline const std::uint32_t kLinkPointerPixels[] = {";
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        text += "\n   ";
        for (int x = 0; x < image.width(); ++x)
            text += " 0x" + QByteArray::number(line[x], 16) + ",";
    }
    text += "\n};\n";
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        std::fprintf(stderr, "draw_link_pointer: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
