/*
 * Turns an error's description into the UTF-8 text that what() returns, and quotes text as an
 * escaped literal.
 */
#include "Error.h"

namespace core {

const char* Error::what() const noexcept
{
    // Keeping the bytes in m_what leaves the returned pointer valid until the next what() call
    // refills it. An exception leaving this noexcept function would end the program, hence the
    // plain fallback.
    try {
        m_what = description().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            // Any other control character as \u{XX}, so the text stays on one line.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += u"\\u{" +
                       QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0') + u'}';
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace core
