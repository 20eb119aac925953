#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>

class QFrame;
class QPainter;
class QWidget;

// The few larger fonts and soft fills of a Runner's pages, beside the shared ViewStyle.
namespace DetailStyle {

QFont title2BoldFont();
QFont title3Font();
// Title-3 size with digits of one width.
QFont title3DigitsFont();
// The faint fill under cards and capsules.
QColor quaternaryFill(const QPalette& palette);
// The accent colour, faintly.
QColor accentFill(const QPalette& palette);
// A rounded rectangle (radius 10) filled with `fill`.
void paintPanel(QPainter& painter, const QRectF& rect, const QColor& fill, qreal radius = 10);

// A thin horizontal rule between a page's sections.
QFrame* divider(QWidget* parent);

} // namespace DetailStyle
