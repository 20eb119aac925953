#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The rules of a Runner's log page: the lines of the guest's output, the compose services
// they name and the lines a service and a search text leave.
namespace LogLines {

// The output split at every line feed; an empty output gives no line, an output ending with a
// line feed gives a last, empty line.
QStringList split(const QString& output);

// The compose services named by "<container> | …" prefixes: the container name trimmed of
// blanks and tabs (at most 60 characters), less a trailing "-<digits>"; sorted, each once.
QStringList composeServiceNames(const QStringList& lines);

// The lines of `service` (when one is given and not empty: the prefix before the first "|"
// equals it or begins with it and "-"), then those containing the trimmed query in any letter
// case; the order never changes.
QStringList filterLogLines(const QStringList& lines, const std::optional<QString>& service,
                           const QString& query);

// The text's last `count` characters, or the whole text when it is shorter; a pair of UTF-16
// halves is never cut apart.
QString lastCharacters(const QString& text, qsizetype count);

} // namespace LogLines
