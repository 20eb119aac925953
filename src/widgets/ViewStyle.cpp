/*
 * Derives fonts from the application's font, colours from a palette or fixed values, and builds
 * labels and pages from them. Fonts and colours are worked out anew at each call, but a widget
 * keeps what it was given: later changes of the application's font or palette do not rework a
 * colour already set through `setTextColor`.
 */
#include "ViewStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

namespace ViewStyle {

QFont scaledFont(qreal factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Works on the size in points, so a 10 point font at 1.25 becomes 12.5. A font sized in pixels
    // reports -1 here and could not be scaled this way.
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QFont headlineFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

QFont captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont caption2BoldFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.8);
    font.setBold(true);
    return font;
}

QFont fixedDigitsFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font may come in another size, so it takes the application's to sit level
    // with the text around it.
    font.setPointSizeF(QApplication::font().pointSizeF());
    return font;
}

// Secondary and tertiary texts take the active ink, not the widget's current group: a
// screen built while the window is locked (disabled under a sheet) would otherwise keep the
// disabled grey, faded a second time, after the window unlocks.
QColor secondaryColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

QColor secondaryColor(const QWidget* widget)
{
    return secondaryColor(widget->palette());
}

QColor tertiaryColor(const QPalette& palette)
{
    QColor color = palette.color(QPalette::Active, QPalette::WindowText);
    color.setAlphaF(0.3f);
    return color;
}

QColor failureRed()
{
    return QColor(0xff, 0x3b, 0x30);
}

QColor orange()
{
    return QColor(0xff, 0x95, 0x00);
}

QColor green()
{
    return QColor(0x34, 0xc7, 0x59);
}

QColor blue()
{
    return QColor(0x00, 0x7a, 0xff);
}

QColor tintColor(RollupTint tint, const QPalette& palette)
{
    switch (tint) {
    case RollupTint::orange:
        return orange();
    case RollupTint::green:
        return green();
    case RollupTint::yellow:
        return QColor(0xff, 0xcc, 0x00);
    case RollupTint::red:
        return QColor(0xff, 0x3b, 0x30);
    // Leaves the switch for the shared return below, which also catches a value outside the listed
    // ones.
    case RollupTint::secondary:
        break;
    }
    return secondaryColor(palette);
}

void setTextColor(QLabel* label, const QColor& color)
{
    // Changes a copy of the palette and sets it back, so the other roles stay. Without a group
    // named, setColor covers active, inactive and disabled alike, so a disabled label keeps this
    // colour.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* makeCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // captions show texts from the guest and the network
    label->setFont(captionFont());
    label->setWordWrap(true);
    setTextColor(label, secondaryColor(label->palette()));
    return label;
}

QLabel* makeSectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QWidget* makeTitledPage(const QString& title, const QString& objectName)
{
    // The page has no parent, so the caller owns it; the layout and label go with it.
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(title, page);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setTextFormat(Qt::PlainText); // a Runner's name, as the guest reports it
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

} // namespace ViewStyle
