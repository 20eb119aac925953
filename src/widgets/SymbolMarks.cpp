/*
 * Finds a known emoji in a text and returns the matching symbol name with the rest of the text.
 */
#include "SymbolMarks.h"

#include <array>

namespace SymbolMarks {

namespace {

struct Mark {
    char32_t codePoint;
    const char* symbol;
};

constexpr std::array<Mark, 2> marks{{
    {U'\U0001F510', "lock.fill"}, // closed lock with key
    {U'\U0001F511', "key.fill"},  // key
}};

} // namespace

Marked take(const QString& text)
{
    for (const Mark& mark : marks) {
        const QString glyph = QString::fromUcs4(&mark.codePoint, 1);
        const qsizetype at = text.indexOf(glyph);
        if (at < 0)
            continue;
        // The emoji fills two UTF-16 units, hence size() and not 1. For "🔑 Saved" the end moves
        // from 2 to 3, leaving "Saved".
        qsizetype end = at + glyph.size();
        if (end < text.size() && text.at(end) == u'\uFE0F') // emoji presentation
            ++end;
        if (end < text.size() && text.at(end) == u' ')
            ++end;
        return {QString::fromLatin1(mark.symbol), text.left(at) + text.mid(end)};
    }
    return {{}, text};
}

} // namespace SymbolMarks
