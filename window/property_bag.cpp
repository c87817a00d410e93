/*
 * Keeps a control's design properties as a list of key and value pairs in first-written order,
 * searched one by one with keys matched regardless of case. A write keeps the key's first
 * spelling, and a read of an unstored key returns the caller's default.
 */
#include "window/property_bag.h"

namespace quillmere {

PropertyBag::PropertyBag(const QVariantMap& values) {
    // The empty default means entries whose value is a null QVariant are dropped.
    for (auto it = values.begin(); it != values.end(); ++it) write(it.key(), it.value(), {});
}

qsizetype PropertyBag::indexOf(const QString& key) const {
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        // "PortName" and "portname" find the same entry.
        if (entries_[i].first.compare(key, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

QVariant PropertyBag::read(const QString& key, const QVariant& defaultValue) const {
    const qsizetype i = indexOf(key);
    return i < 0 ? defaultValue : entries_[i].second;
}

void PropertyBag::write(const QString& key, const QVariant& value, const QVariant& defaultValue) {
    const qsizetype i = indexOf(key);
    if (value == defaultValue) {
        // A stale stored value would otherwise come back on the next read.
        if (i >= 0) entries_.removeAt(i);
        return;
    }
    if (i >= 0) {
        entries_[i].second = value;
    } else {
        // A new key goes at the end, spelled as given here.
        entries_.append({key, value});
    }
}

QVariantMap PropertyBag::toMap() const {
    QVariantMap map;
    // The keys are already unique regardless of case, so no insert replaces another.
    for (const auto& [key, value] : entries_) map.insert(key, value);
    return map;
}

}  // namespace quillmere
