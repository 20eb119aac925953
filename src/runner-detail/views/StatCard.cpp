/*
 * Shows one titled value on a painted card: the constructor fixes the title for good, while the
 * value label holds the only copy of the value, which the getter reads back and the setter
 * replaces.
 */
#include "StatCard.h"

#include "DetailStyle.h"

#include "widgets/ViewStyle.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

StatCard::StatCard(const QString& key, const QString& value, QWidget* parent)
    : QFrame(parent)
    , m_key(key)
    , m_value(new QLabel(value, this))
{
    // A key "Memory" gives the object name "stat-memory".
    setObjectName(u"stat-" + key.toLower());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(3);
    auto* keyLabel = new QLabel(key.toUpper(), this);
    keyLabel->setObjectName(QStringLiteral("statKey"));
    keyLabel->setFont(ViewStyle::caption2BoldFont());
    ViewStyle::setTextColor(keyLabel, ViewStyle::secondaryColor(keyLabel->palette()));
    m_value->setObjectName(QStringLiteral("statValue"));
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(DetailStyle::title3DigitsFont());
    layout->addWidget(keyLabel);
    layout->addWidget(m_value);
    // The key as it was passed, not the capitals drawn on the card.
    setAccessibleName(key);
}

QString StatCard::value() const
{
    return m_value->text();
}

void StatCard::setValue(const QString& value)
{
    // An unchanged value is skipped, so a caller may set it on every refresh without causing a new
    // layout.
    if (value != m_value->text())
        m_value->setText(value);
}

void StatCard::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    DetailStyle::paintPanel(painter, rect(), DetailStyle::quaternaryFill(palette()));
    QFrame::paintEvent(event);
}
