#pragma once

#include "widgets/SymbolView.h"
#include "widgets/ViewParts.h"
#include "widgets/ViewStyle.h"

#include <QBoxLayout>
#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QToolButton>
#include <QWidget>

// What the storage screens share: the kit's colours, a label that shows its text as it stands
// (disk names and paths are never read as markup), their thin dividers and their sheets' header.
namespace StorageViewParts {

inline const QColor blue = ViewStyle::blue();
inline const QColor green = ViewStyle::green();
inline const QColor orange = ViewStyle::orange();
inline const QColor red(0xd7, 0x3a, 0x2f);

using ViewParts::addSheetHeader;
using ViewParts::divider;
using ViewParts::plainLabel;

} // namespace StorageViewParts
