#pragma once

#include <QString>

// Turns raw terminal output into plain text: escape sequences go, a lone carriage return
// becomes a line feed, backspace and DEL are dropped (nothing is erased).
namespace TerminalOutputFilter {

QString text(const QString& raw);
// Given the position just behind an ESC, the position behind the rest of that sequence.
qsizetype skipEscape(const QString& raw, qsizetype index);

} // namespace TerminalOutputFilter
