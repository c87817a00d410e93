#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace quillmere {

// The stored properties of a control in its container's design: named values whose keys are
// compared without regard to case. A value equal to its default is not stored.
class PropertyBag {
public:
    PropertyBag() = default;
    explicit PropertyBag(const QVariantMap& values);

    // The stored value, or `defaultValue` when the key is not stored.
    QVariant read(const QString& key, const QVariant& defaultValue = {}) const;
    // Stores the value, or leaves the key out when the value equals `defaultValue`.
    void write(const QString& key, const QVariant& value, const QVariant& defaultValue = {});

    bool contains(const QString& key) const { return indexOf(key) >= 0; }
    qsizetype size() const { return entries_.size(); }
    QVariantMap toMap() const;

private:
    qsizetype indexOf(const QString& key) const;

    QList<std::pair<QString, QVariant>> entries_;  // keys as first written
};

}  // namespace quillmere
