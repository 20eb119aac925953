/*
 * Keeps its own copy of one protection state and has no setter, so a changed state needs a new
 * badge; the word is readable as the badgeText property, and the minimum size equals the size
 * hint, so layouts keep its full size.
 */
#pragma once

#include "storage/StorageProtection.h"

#include <QWidget>

// A capsule with the protection state's symbol and word, in the state's colour.
class ProtectionBadge final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString badgeText READ badgeText)
public:
    explicit ProtectionBadge(storage::StorageProtection protection, QWidget* parent = nullptr);

    const storage::StorageProtection& protection() const { return m_protection; }
    QString badgeText() const { return m_protection.badgeText(); }
    static QColor colorOf(const storage::StorageProtection& protection);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont textFont() const;

    storage::StorageProtection m_protection;
};
