#pragma once

#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"

#include <QBoxLayout>
#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

// What the storage screens share: their colours, a label that shows its text as it stands
// (disk names and paths are never read as markup), their thin dividers and their sheets' header.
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

// A storage sheet's header: its title in large bold type, a close button that rejects the
// sheet, and a divider under both.
inline void addSheetHeader(QDialog* sheet, QVBoxLayout* column, QLabel* title)
{
    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    title->setFont(ViewStyle::scaledFont(1.25, QFont::Bold));
    header->addWidget(title, 1);
    auto* close = new QToolButton(sheet);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoRaise(true);
    close->setIcon(SymbolView::icon(QStringLiteral("xmark"), ViewStyle::secondaryColor(sheet), 14));
    close->setToolTip(QStringLiteral("Close"));
    QObject::connect(close, &QToolButton::clicked, sheet, &QDialog::reject);
    header->addWidget(close);
    column->addLayout(header);
    column->addWidget(divider(sheet));
}

} // namespace StorageViewParts
