#pragma once

#include <QByteArray>
#include <random>

// The same pseudo-random bytes in every run, so that figures compare.
inline QByteArray randomBytes(qsizetype size) {
    std::mt19937 rng(42);
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}
