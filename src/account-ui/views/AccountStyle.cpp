/*
 * Derives the account screens' fonts from the application font at each call and passes the colours
 * through from ViewStyle. A 10 point application font gives an 8.5 point caption and a 15 point
 * title.
 */
#include "AccountStyle.h"
#include "widgets/ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

namespace AccountStyle {

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont title3BoldFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setBold(true);
    return font;
}

QFont monospacedFont(bool caption)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(caption ? captionFont().pointSizeF() : QApplication::font().pointSizeF());
    return font;
}

QColor secondaryColor(const QPalette& palette)
{
    return ViewStyle::secondaryColor(palette);
}

QColor orangeColor()
{
    return ViewStyle::orange();
}

QColor greenColor()
{
    return ViewStyle::green();
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Starts from the label's own palette, so its other colour roles are kept.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace AccountStyle
