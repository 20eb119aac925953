#include "TerminalOutputFilter.h"

namespace TerminalOutputFilter {

namespace {

constexpr char16_t escapeChar = 0x1b;
constexpr char16_t bellChar = 0x07;

} // namespace

qsizetype skipEscape(const QString& raw, qsizetype index)
{
    const qsizetype size = raw.size();
    if (index >= size)
        return size;
    const QChar introducer = raw.at(index);
    if (introducer == u'[') {
        // A control sequence ends with its first character from '@' to '~'.
        for (qsizetype i = index + 1; i < size; ++i) {
            const char16_t c = raw.at(i).unicode();
            if (c >= u'@' && c <= u'~')
                return i + 1;
        }
        return size;
    }
    if (introducer == u']') {
        // An operating-system command ends with BEL or with ESC and backslash.
        for (qsizetype i = index + 1; i < size; ++i) {
            const char16_t c = raw.at(i).unicode();
            if (c == bellChar)
                return i + 1;
            if (c == escapeChar && i + 1 < size && raw.at(i + 1) == u'\\')
                return i + 2;
        }
        return size;
    }
    return index + 1;
}

QString text(const QString& raw)
{
    bool atLineStart = false;
    return text(raw, atLineStart);
}

QString text(const QString& raw, bool& atLineStart)
{
    QString out;
    out.reserve(raw.size());
    const qsizetype size = raw.size();
    for (qsizetype i = 0; i < size;) {
        const char16_t c = raw.at(i).unicode();
        if (c == escapeChar) {
            i = skipEscape(raw, i + 1);
            continue;
        }
        if (c == u'\r') {
            // A carriage return and line feed together are one line end, as is a run of
            // carriage returns before it; alone it ends a line.
            qsizetype next = i + 1;
            while (next < size && raw.at(next) == u'\r')
                ++next;
            if (next < size && raw.at(next) == u'\n') {
                out += QStringLiteral("\r\n");
                i = next + 1;
            } else {
                if (!atLineStart)
                    out += u'\n';
                i = next;
            }
            atLineStart = true;
            continue;
        }
        if (c != 0x08 && c != 0x7f) {
            out += raw.at(i);
            atLineStart = c == u'\n';
        }
        ++i;
    }
    return out;
}

} // namespace TerminalOutputFilter
