/*
 * Reads services, volume mounts and project placeholders out of compose text by line indentation.
 * parse() first scans the whole text for placeholders, then walks the lines once, carrying the
 * current service and the indent of its volumes key along. A bad line is collected as an error and
 * the walk goes on, so a caller gets what could be read together with what went wrong. findIn()
 * only locates a file and does not read it.
 */
#include "ComposeFile.h"

#include <QFile>
#include <QRegularExpression>

namespace guestsim {

namespace {

qsizetype indentOf(const QString& line)
{
    qsizetype n = 0;
    while (n < line.size() && line.at(n) == u' ')
        ++n;
    return n;
}

// Strips one pair of quotes, and only when both ends carry the same mark; a lone quote stays.
QString unquoted(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') &&
        text.back() == text.front())
        return text.mid(1, text.size() - 2);
    return text;
}

// The key of a "key:" or "key: value" line, or empty.
QString keyOf(const QString& trimmed)
{
    // The colon needs white space or the end after it, so "web:" gives web but "8080:80" gives
    // nothing.
    static const QRegularExpression key(QStringLiteral(R"(^([A-Za-z0-9_.-]+)\s*:(\s|$))"));
    const QRegularExpressionMatch match = key.match(trimmed + u' ');
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

ComposeFile ComposeFile::parse(const QString& text)
{
    ComposeFile file;
    static const QRegularExpression placeholder(QStringLiteral(R"(\$\{?(VELMORA_[A-Z0-9_]+))"));
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!file.placeholders.contains(name))
            file.placeholders.append(name);
    }

    const QStringList lines = text.split(u'\n');
    bool inServices = false;
    qsizetype serviceIndent = -1;
    QString service;
    bool serviceHasImage = false;
    qsizetype volumesIndent = -1; // indent of the current service's "volumes:" key
    // Whether an image is missing is known only once a service ends, so this must run before
    // `service` is replaced or cleared.
    auto closeService = [&] {
        if (!service.isEmpty() && !serviceHasImage)
            file.warnings.append(u"service \"" + service + u"\" has neither image nor build");
    };
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines.at(number);
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (line.contains(u'\t')) {
            file.errors.append(u"line " + QString::number(number + 1) +
                               u": tabs are not allowed for indentation");
            continue;
        }
        const qsizetype indent = indentOf(line);
        if (indent == 0) {
            closeService();
            service.clear();
            inServices = keyOf(trimmed) == u"services";
            serviceIndent = -1;
            continue;
        }
        if (!inServices)
            continue;
        // The first indented line under "services:" sets the depth at which service names are
        // expected.
        if (serviceIndent < 0)
            serviceIndent = indent;
        if (indent == serviceIndent) {
            closeService();
            service = keyOf(trimmed);
            serviceHasImage = false;
            volumesIndent = -1;
            if (service.isEmpty())
                file.errors.append(u"line " + QString::number(number + 1) +
                                   u": expected a service name");
            else
                file.services.append(service);
            continue;
        }
        if (service.isEmpty() || indent < serviceIndent)
            continue;
        const QString key = keyOf(trimmed);
        // With "volumes:" at indent 4, "ports:" at indent 4 ends the list, while a "- " item at
        // indent 4 still belongs to it.
        if (volumesIndent >= 0 && indent <= volumesIndent && !trimmed.startsWith(u'-'))
            volumesIndent = -1;
        if (key == u"image" || key == u"build")
            serviceHasImage = true;
        if (key == u"volumes") {
            volumesIndent = indent;
            continue;
        }
        if (volumesIndent >= 0 && trimmed.startsWith(u'-')) {
            const QStringList parts = unquoted(trimmed.mid(1)).split(u':');
            if (parts.size() < 2)
                continue;
            // "data:/srv:ro,z" gives source data, target /srv and read-only, since the options are
            // split at commas.
            ComposeMount mount{service, parts.at(0), parts.at(1),
                               parts.size() > 2 && parts.at(2).split(u',').contains(u"ro")};
            file.mounts.append(mount);
        }
    }
    closeService();
    // Added only when no other error explains the empty result.
    if (file.services.isEmpty() && file.errors.isEmpty())
        file.errors.append(QStringLiteral("the compose file defines no services"));
    return file;
}

std::optional<QString> ComposeFile::findIn(const QString& folder)
{
    // The order matters when a folder holds several of them: the first match wins.
    for (const char* name :
         {"docker-compose.yml", "docker-compose.yaml", "compose.yml", "compose.yaml"}) {
        const QString path = folder + u'/' + QLatin1String(name);
        if (QFile::exists(path))
            return path;
    }
    return std::nullopt;
}

} // namespace guestsim
