#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;

// The few text styles and colours the account screens' building blocks share.
namespace AccountStyle {

QFont captionFont();
QFont title3BoldFont();
// The monospaced font at body or caption size.
QFont monospacedFont(bool caption = false);

QColor secondaryColor(const QPalette& palette);
QColor orangeColor();
QColor greenColor();

void setTextColor(QLabel* label, const QColor& color);

} // namespace AccountStyle
