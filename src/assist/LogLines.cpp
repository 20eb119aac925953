/*
 * Cuts log output into lines, finds the compose services in the line prefixes and filters the
 * lines by service and search text. composeServiceNames() and filterLogLines() both take the text
 * before the first "|" and trim it the same way, so a service name found by one can be handed to
 * the other. The functions keep no state and leave their input unchanged.
 */
#include "LogLines.h"

#include <QStringMatcher>

#include <algorithm>

namespace LogLines {

namespace {

bool isBlankOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Trims blanks and tabs only: a line feed or another white space stays.
QStringView trimBlanks(QStringView text)
{
    qsizetype start = 0, end = text.size();
    while (start < end && isBlankOrTab(text[start]))
        ++start;
    while (end > start && isBlankOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

} // namespace

QStringList split(const QString& output)
{
    if (output.isEmpty())
        return {};
    return output.split(u'\n');
}

QStringList composeServiceNames(const QStringList& lines)
{
    QStringList names;
    for (const QString& line : lines) {
        const qsizetype bar = line.indexOf(u'|');
        if (bar < 0)
            continue;
        QStringView name = trimBlanks(QStringView(line).first(bar));
        if (name.isEmpty() || name.size() > 60)
            continue;
        const qsizetype dash = name.lastIndexOf(u'-');
        if (dash >= 0) {
            const QStringView tail = name.sliced(dash + 1);
            // "shop-web-1" loses its "-1" and gives "shop-web", while "shop-web" stays whole
            // because "web" is not all digits. An empty tail also counts as all digits, so "web-"
            // becomes "web".
            if (std::all_of(tail.begin(), tail.end(), [](QChar c) { return c.isDigit(); }))
                name = name.first(dash);
        }
        // A prefix such as "-1" has nothing left once its number is cut off.
        if (name.isEmpty())
            continue;
        const QString text = name.toString();
        if (!names.contains(text))
            names.append(text);
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList filterLogLines(const QStringList& lines, const std::optional<QString>& service,
                           const QString& query)
{
    const bool byService = service && !service->isEmpty();
    const QStringView needle = trimBlanks(query);
    if (!byService && needle.isEmpty())
        return lines;
    // One matcher for every line: its skip table is built once.
    const QStringMatcher matcher(needle.toString(), Qt::CaseInsensitive);
    QStringList kept;
    for (const QString& line : lines) {
        if (byService) {
            const qsizetype bar = line.indexOf(u'|');
            if (bar < 0)
                continue;
            const QStringView prefix = trimBlanks(QStringView(line).first(bar));
            // The dash test stops the service "web" from taking in "webapp-1", while "web-1" and
            // plain "web" match. The size test comes first, so the index stays in range.
            const bool matches = prefix == *service ||
                                 (prefix.size() > service->size() && prefix.startsWith(*service) &&
                                  prefix[service->size()] == u'-');
            if (!matches)
                continue;
        }
        if (!needle.isEmpty() && matcher.indexIn(line) < 0)
            continue;
        kept.append(line);
    }
    return kept;
}

QString lastCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    qsizetype start = text.size() - count;
    // For "a", a surrogate pair and "b" (four units) with a count of 2, start falls on the pair's
    // second half and moves to 3, so the result is "b", one unit short of the count.
    if (text.at(start).isLowSurrogate())
        ++start; // the character began one place earlier: leave it out whole
    return text.sliced(start);
}

} // namespace LogLines
