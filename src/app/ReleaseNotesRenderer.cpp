/*
 * Flattens HTML notes to text by replacements whose order matters: tags turn into newlines or
 * vanish, entities are decoded next, and the lines are tidied last.
 */
#include "ReleaseNotesRenderer.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The result is a view into the caller's string, so it has to be copied before that string goes
// away.
QStringView trimBlanksAndTabs(QStringView line)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (!line.isEmpty() && isBlank(line.front()))
        line = line.mid(1);
    while (!line.isEmpty() && isBlank(line.back()))
        line.chop(1);
    return line;
}

} // namespace

QString ReleaseNotesRenderer::attributed(const QString& notes)
{
    QString text = notes.trimmed();
    if (!text.contains(u"<p") && !text.contains(u"<ul") && !text.contains(u"<br"))
        return text;

    text.replace(QStringLiteral("</p>"), QStringLiteral("\n"));
    text.replace(QStringLiteral("</li>"), QStringLiteral("\n"));
    // Together with the newline from a closing item tag, two items in a row end up with one empty
    // line between them.
    text.replace(QStringLiteral("<li>"), QStringLiteral("\n\u2022 "));
    text.replace(QStringLiteral("<br/>"), QStringLiteral("\n"));
    text.replace(QStringLiteral("<br />"), QStringLiteral("\n"));
    text.remove(QStringLiteral("<ul>"));
    text.remove(QStringLiteral("</ul>"));
    text.remove(QStringLiteral("<p>"));

    static const QRegularExpression tag(QStringLiteral("<[^>]+>"));
    if (tag.isValid())
        text.remove(tag);

    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));

    // The pair comes first so that a CRLF counts as one break, not two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList kept;
    for (const QString& line : text.split(lineBreak)) {
        const QStringView trimmed = trimBlanksAndTabs(line);
        // An empty line at the very start is still kept here; the final trim drops it.
        if (trimmed.isEmpty() && !kept.isEmpty() && kept.constLast().isEmpty())
            continue;
        kept.append(trimmed.toString());
    }
    return kept.join(u'\n').trimmed();
}
