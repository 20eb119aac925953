#pragma once

#include <QString>
#include <QStringList>

namespace core {

// `text` as it may be shown on one line without changing how anything around it reads: line
// breaks, tabs and other control characters, and the characters that reorder text (the
// bidirectional embeddings, overrides, isolates and marks) are written out visibly, "\n",
// "\t", "\r" or "\u{202E}". Everything else stays as it is. For names that come from elsewhere
// (a Runner's name is the guest's), wherever they are shown.
QString visibleText(const QString& text);

// The lines of `text`, split at every line break ("\n", "\r\n", "\r" and the other characters
// that end a line).
QStringList textLines(const QString& text);

} // namespace core
