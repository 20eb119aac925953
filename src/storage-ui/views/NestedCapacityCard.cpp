/*
 * Draws nested storage levels as a column of indented rows, each with a usage text, a bar and,
 * where a parent is known, its share of that parent. The card turns the position in its list into
 * the depth, which sets a row's indent, arrow and bar colour. Text and bar both measure against
 * the effective total. Figures are read once during construction, so new numbers need a new card.
 */
#include "NestedCapacityCard.h"

#include "storage/StorageProtection.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The 8-point bar: a pale track and a fill never thinner than 2 points.
QWidget* levelBar(double percent, const QColor& color, QWidget* parent)
{
    // The callback gets the current width and keeps its own copies of the percentage and colour,
    // as it can run after this function has returned. At a width of 200, 25 percent gives 50
    // points, while 0.5 percent gives 1 and is raised to 2. An empty level therefore still shows 2
    // points.
    return new ViewParts::CapacityBar(
        8, 0.22,
        [percent, color](double width) {
            return QList<ViewParts::CapacityBar::Segment>{
                {std::max(2.0, width * percent / 100.0), color}};
        },
        parent);
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = ViewParts::plainLabel(text, parent);
    // The font has to be set before the size hint is read, or the minimum height would fit the
    // wrong font.
    label->setFont(font);
    // One line each: never squeezed shorter than the line.
    label->setMinimumHeight(label->sizeHint().height());
    return label;
}

} // namespace

// The level is moved into m_level first, so the body must read the member and not the parameter.
CapacityLevelRow::CapacityLevelRow(storage::CapacityLevel level, int depth, QWidget* parent)
    : QWidget(parent)
    , m_level(std::move(level))
{
    setObjectName(QStringLiteral("capacityLevel-") + m_level.id);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(this);
    // Each depth adds 14 points on the left: depth 2 starts at 28. The bar shrinks by the same
    // amount.
    column->setContentsMargins(14 * depth, 0, 0, 0);
    column->setSpacing(3);
    const QColor secondary = ViewStyle::secondaryColor(this);
    const QFont caption2 = ViewStyle::scaledFont(0.8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    if (depth >= 1)
        header->addWidget(
            new SymbolView(QStringLiteral("arrow.turn.down.right"), secondary, 10, this));
    QFont nameFont = ViewStyle::captionFont();
    nameFont.setWeight(QFont::DemiBold);
    auto* name = plainLabel(m_level.name, nameFont, this);
    name->setObjectName(QStringLiteral("capacityLevelName"));
    header->addWidget(name);
    header->addSpacing(8);
    header->addStretch(1);
    QFont usageFont = ViewStyle::fixedDigitsFont();
    usageFont.setPointSizeF(caption2.pointSizeF());
    // Byte counts are unsigned 64-bit but are formatted as signed ones. Capping at INT64_MAX
    // before the cast keeps a huge value from turning negative.
    const qint64 effective = qint64(std::min<std::uint64_t>(
        m_level.capacity.effectiveTotal(m_level.parent), std::uint64_t(INT64_MAX)));
    const qint64 used =
        qint64(std::min<std::uint64_t>(m_level.capacity.usedBytes, std::uint64_t(INT64_MAX)));
    auto* usage = plainLabel(storage::formatBytes(used) + u" of " + storage::formatBytes(effective),
                             usageFont, this);
    usage->setObjectName(QStringLiteral("capacityLevelUsage"));
    ViewStyle::setTextColor(usage, secondary);
    header->addWidget(usage);
    column->addLayout(header);

    auto* bar = levelBar(fillPercent(), fillColor(depth, palette()), this);
    bar->setObjectName(QStringLiteral("capacityLevelBar"));
    column->addWidget(bar);

    // The share line needs both the parent's capacity and its name; with either one absent the row
    // ends at the bar.
    if (m_level.parent && m_level.parentName) {
        auto* share = plainLabel(
            storage::capacityShareLabel(m_level.capacity, *m_level.parent, *m_level.parentName),
            caption2, this);
        share->setObjectName(QStringLiteral("capacityLevelShare"));
        ViewStyle::setTextColor(share, secondary);
        column->addWidget(share);
    }
}

double CapacityLevelRow::fillPercent() const
{
    return fillPercent(m_level);
}

// A zero total gives 0 and avoids the division. 30 used of 40 gives 75, and 50 of 40 would be 125
// and is capped at 100. The usage text has no such cap and would still read 50 of 40.
double CapacityLevelRow::fillPercent(const storage::CapacityLevel& level)
{
    const std::uint64_t effective = level.capacity.effectiveTotal(level.parent);
    if (effective == 0)
        return 0;
    return std::min(100.0, 100.0 * double(level.capacity.usedBytes) / double(effective));
}

// Depths of 2 and beyond share the last colour, and anything at or below 0 counts as the outermost
// level.
QColor CapacityLevelRow::fillColor(int depth, const QPalette& palette)
{
    if (depth <= 0)
        return ViewStyle::secondaryColor(palette);
    if (depth == 1)
        return ViewStyle::blue();
    return QColor(0x8e, 0x44, 0xad);
}

NestedCapacityCard::NestedCapacityCard(const QList<storage::CapacityLevel>& levels, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("nestedCapacityCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The list must run from the outermost level inwards, since position alone decides the depth.
    // An empty list gives a card without rows.
    for (qsizetype index = 0; index < levels.size(); ++index)
        column->addWidget(new CapacityLevelRow(levels.at(index), int(index), this));
}
