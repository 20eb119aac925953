/*
 * Derives larger fonts from the application's font settings and soft fills from the caller's
 * palette, and draws rounded panels and section rules. Nothing is kept between calls, so each call
 * reflects the font or palette of that moment.
 */
#include "DetailStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QPainter>
#include <QPainterPath>

namespace DetailStyle {

QFont title2BoldFont()
{
    QFont font = QApplication::font();
    // The base must be sized in points: 12 gives 18 here.
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    return font;
}

QFont title3Font()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    return font;
}

QFont title3DigitsFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(title3Font().pointSizeF());
    return font;
}

QColor quaternaryFill(const QPalette& palette)
{
    // Read from the Active group, so the fill does not change when the window loses focus.
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.07f);
    return color;
}

QColor accentFill(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Highlight);
    color.setAlphaF(0.08f);
    return color;
}

void paintPanel(QPainter& painter, const QRectF& rect, const QColor& fill, qreal radius)
{
    // Keeps the antialiasing hint from leaking into the caller's later drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    painter.restore();
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace DetailStyle
