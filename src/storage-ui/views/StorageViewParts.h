#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

// What the storage screens share: their colours and a label that shows its text as it stands
// (disk names and paths are never read as markup).
namespace StorageViewParts {

inline const QColor blue(0x1f, 0x6f, 0xeb);
inline const QColor green(0x2e, 0xa0, 0x43);
inline const QColor orange(0xe0, 0x7b, 0x00);
inline const QColor red(0xd7, 0x3a, 0x2f);

inline QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

} // namespace StorageViewParts
