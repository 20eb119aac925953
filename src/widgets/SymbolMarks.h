#pragma once

#include <QString>

// Marks that lines of text begin with (the account's activity log: "🔐 Backing up…") which a
// plain desktop's fonts lack and draw as empty boxes. A screen draws the mark as the
// application's own symbol instead.
namespace SymbolMarks {

struct Marked {
    QString symbol; // a SymbolIcons name; empty when the text holds no such mark
    QString text;   // the text without the mark and the blank after it
};

// The first such mark in `text`, taken out.
Marked take(const QString& text);

} // namespace SymbolMarks
