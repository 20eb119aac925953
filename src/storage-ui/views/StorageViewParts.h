#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

// What the storage screens share: their colours, a label that shows its text as it stands
// (disk names and paths are never read as markup) and their thin dividers.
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

// A plain line would be drawn in the text colour; the sunken one is the light rule the hosting
// page's other cards use.
inline QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace StorageViewParts
