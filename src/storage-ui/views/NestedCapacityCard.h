#pragma once

#include "storage/CapacityLevels.h"

#include <QWidget>

// One level of nested storage: its name and use, a bar filled against what the level can still
// reach inside its parent, and its share of the parent. Indented by its depth.
class CapacityLevelRow final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double fillPercent READ fillPercent)
public:
    CapacityLevelRow(storage::CapacityLevel level, int depth, QWidget* parent = nullptr);

    // The bar's fill, 0 to 100, measured against the effective total.
    double fillPercent() const;
    static double fillPercent(const storage::CapacityLevel& level);
    // The bar's colour at a depth: secondary, blue, then purple.
    static QColor fillColor(int depth, const QPalette& palette);

private:
    storage::CapacityLevel m_level;
};

// The levels as indented rows, one per level, each at its position as depth.
class NestedCapacityCard final : public QWidget {
    Q_OBJECT
public:
    explicit NestedCapacityCard(const QList<storage::CapacityLevel>& levels,
                                QWidget* parent = nullptr);
};
