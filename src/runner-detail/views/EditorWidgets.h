#pragma once

#include <QString>

class QLabel;
class QWidget;

// Small building blocks of the configuration editor's panels.
namespace EditorWidgets {

// A framed box around `content`: 10 px inside, a rounded faint fill.
QWidget* group(QWidget* content, QWidget* parent);
// A caption drawn green when it begins with "✓", else red; hidden when empty.
void showOutcome(QLabel* label, const QString& text);
// A panel's heading.
QLabel* heading(const QString& text, QWidget* parent);

} // namespace EditorWidgets
