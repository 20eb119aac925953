#pragma once

#include <QColor>
#include <QPalette>

// The local terminal's colour schemes, and the colours of the chrome around it.
enum class TerminalColorScheme { light, dark };

namespace TerminalTheme {

// The scheme a palette stands for: dark when its window colour is dark.
TerminalColorScheme scheme(const QPalette& palette);
QColor windowBackground(TerminalColorScheme scheme);
QColor headerBackground(TerminalColorScheme scheme);
QColor border(TerminalColorScheme scheme);
// The terminal surface itself.
QColor textBackground(TerminalColorScheme scheme, const QPalette& palette);
QColor textColor(TerminalColorScheme scheme);

} // namespace TerminalTheme
