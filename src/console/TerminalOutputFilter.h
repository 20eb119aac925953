#pragma once

#include <QString>

// Turns raw terminal output into plain text: escape sequences go, a lone carriage return
// becomes a line feed (none at the start of a line, where it moves nothing), backspace and DEL
// are dropped (nothing is erased).
namespace TerminalOutputFilter {

QString text(const QString& raw);
// The same for one piece of a stream: `atLineStart` tells whether the output so far ends a
// line, and is brought up to date.
QString text(const QString& raw, bool& atLineStart);
// Given the position just behind an ESC, the position behind the rest of that sequence.
qsizetype skipEscape(const QString& raw, qsizetype index);

} // namespace TerminalOutputFilter
