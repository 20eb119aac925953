#pragma once

#include "runners/RollupPresentation.h"

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;

// The few text styles the settings screens and the menu-bar panel share.
namespace ViewStyle {

// The application's font scaled by `factor`, at `weight`.
QFont scaledFont(qreal factor, QFont::Weight weight = QFont::Normal);
QFont headlineFont();
QFont captionFont();
QFont caption2BoldFont();
// A font whose digits all have the same width.
QFont fixedDigitsFont();

QColor secondaryColor(const QPalette& palette);
QColor secondaryColor(const QWidget* widget);
QColor tertiaryColor(const QPalette& palette);
QColor tintColor(RollupTint tint, const QPalette& palette);
// The red of failures and their warning signs.
QColor failureRed();
// The palette's one orange (warnings, pending states), green (running, passing) and blue
// (actions, links, selection).
QColor orange();
QColor green();
QColor blue();

// Sets a label's text colour.
void setTextColor(QLabel* label, const QColor& color);
// A caption: caption font, secondary colour, wrapping rather than cut.
QLabel* makeCaption(const QString& text, QWidget* parent);
// A section header of a grouped form.
QLabel* makeSectionHeader(const QString& text, QWidget* parent);
// A page that shows only its title, centred (its label is named "pageTitle"): what stands in
// for a page, tab or sheet whose part of the application is not there yet.
QWidget* makeTitledPage(const QString& title, const QString& objectName = {});

} // namespace ViewStyle
