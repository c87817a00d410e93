#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

namespace quillmere {

// A size as people write it in the environment: a whole number of bytes, or one followed by K, M
// or G (or KiB, MiB, GiB; either case), each 1024 times the one before: 10M is 10 MiB.
struct ByteSize {
    qint64 bytes = 0;  // more than 0 when the text was read
    QString error;     // why it cannot be read, else empty
};

ByteSize readByteSize(QStringView text);

}  // namespace quillmere
