#pragma once

#include <QString>
#include <QtGlobal>

namespace quillmere {

// The device of COM<number>: the target of <prefix>/dosdevices/com<number>, else
// /dev/ttyS<number-1>. Empty for numbers below 1. "COM<number>" on Windows.
QString comDevicePath(qint16 number);

}  // namespace quillmere
