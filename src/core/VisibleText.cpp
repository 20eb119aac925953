/*
 * Escapes text for display on one line, and splits text into lines. The two functions work
 * separately but agree on line ends: each character that splits a line is also escaped.
 */
#include "VisibleText.h"

#include <QStringList>

namespace core {

namespace {

bool reordersText(char16_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

bool endsLine(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

} // namespace

QString visibleText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'\n':
            out += QLatin1String("\\n");
            continue;
        case u'\r':
            out += QLatin1String("\\r");
            continue;
        case u'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // Controls (C0, DEL, C1), the line and paragraph separators and the reordering marks.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029 || reordersText(u))
            out += u"\\u{" + QString::number(uint(u), 16).toUpper().rightJustified(2, u'0') + u'}';
        else
            out += c;
    }
    return out;
}

QStringList textLines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!endsLine(c))
            continue;
        lines.append(text.mid(start, i - start));
        // Steps over the "\n" of a "\r\n" pair, which would otherwise add an empty line.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Runs even when nothing is left: "a\n" gives "a" and "", and empty text gives one empty line.
    lines.append(text.mid(start));
    return lines;
}

} // namespace core
