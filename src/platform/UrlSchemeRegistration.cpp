/*
 * Registers the application as the desktop's handler for a URL scheme. install() does the file
 * work: it settles on a path for the Exec line, writes the desktop entry, then names that entry in
 * mimeapps.list. The two texts come from desktopEntry() and withDefaultHandler(), which touch no
 * files and only map strings to strings. The entry goes first, so a failed write there leaves the
 * default handler as it was.
 */
#include "UrlSchemeRegistration.h"

#include "Paths.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace platform {

namespace {

// One argument of an Exec line: quoted, with the characters the desktop entry rules reserve
// inside quotes escaped, and then the value's own escaping of the backslash; "%" doubled.
QString execArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'%', QStringLiteral("%%"));
    // This must follow the loop, since it also doubles the backslashes added there: a$b becomes
    // a\$b in the loop and a\\$b here, and a single backslash ends as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

} // namespace

bool UrlSchemeRegistration::isPlainPath(const QString& path)
{
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9/._+-]*$"));
    return plain.match(path).hasMatch();
}

QString UrlSchemeRegistration::desktopEntry(const QString& executable, const QString& scheme)
{
    QString name = executable;
    // A line break would end the Exec line early; the space makes the path non-plain, so it gets
    // quoted.
    name.replace(u'\n', u' ');
    const QString program = isPlainPath(name) ? name : execArgument(name);
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velmora\n"
                          "Comment=Opens Velmora sign-in addresses\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n") +
           u"Exec=" + program + u" %u\n" + u"MimeType=x-scheme-handler/" + scheme +
           u";\n";
}

QString UrlSchemeRegistration::withDefaultHandler(const QString& mimeapps, const QString& scheme)
{
    const QString key = u"x-scheme-handler/" + scheme;
    const QString entry = key + u'=' + desktopFileName;
    QStringList lines = mimeapps.split(u'\n');
    // The final line break leaves an empty last piece; if it stayed, each rewrite would add a
    // blank line at the end.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype group = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed() == u"[Default Applications]") {
            group = i;
            break;
        }
    }
    if (group < 0) {
        if (!lines.isEmpty())
            lines.append(QString());
        lines.append(QStringLiteral("[Default Applications]"));
        lines.append(entry);
        return lines.join(u'\n') + u'\n';
    }
    // The search stops at the next group's heading or the end of the list, so the same key in
    // another group is left alone.
    qsizetype end = group + 1;
    while (end < lines.size() && !lines.at(end).trimmed().startsWith(u'['))
        ++end;
    for (qsizetype i = group + 1; i < end; ++i) {
        if (lines.at(i).section(u'=', 0, 0).trimmed() == key) {
            lines[i] = entry;
            return lines.join(u'\n') + u'\n';
        }
    }
    lines.insert(group + 1, entry);
    return lines.join(u'\n') + u'\n';
}

bool UrlSchemeRegistration::install(const QString& executable, const QString& scheme,
                                    QString* reason)
{
    try {
        QString program = executable;
        if (!isPlainPath(program)) {
            const QString bin = Paths::applicationSupport() + u"/velmora/bin";
            const QString link = bin + u"/velmora";
            core::ensureFolder(bin);
            // An existing link is kept if it leads to this executable; otherwise it is removed
            // first, as QFile::link does not overwrite.
            if (QFileInfo(link).symLinkTarget() != QFileInfo(executable).absoluteFilePath()) {
                QFile::remove(link);
                if (!QFile::link(executable, link))
                    throw core::FileError(link, QStringLiteral("could not be made"));
            }
            // The data folder's own path may not be plain; then the executable's path stays and
            // desktopEntry() quotes it.
            if (isPlainPath(link))
                program = link;
        }
        const QString applications = Paths::applicationSupport() + u"/applications";
        core::ensureFolder(applications);
        core::writeFileAtomically(applications + u'/' + desktopFileName,
                                  desktopEntry(program, scheme).toUtf8());
        const QString mimeappsPath = Paths::config() + u"/mimeapps.list";
        QString current;
        QFile file(mimeappsPath);
        if (file.open(QIODevice::ReadOnly))
            current = QString::fromUtf8(file.readAll());
        const QString updated = withDefaultHandler(current, scheme);
        // withDefaultHandler() gives back its own output unchanged, so repeating the install does
        // not rewrite mimeapps.list.
        if (updated != current) {
            core::ensureFolder(Paths::config());
            core::writeFileAtomically(mimeappsPath, updated.toUtf8());
        }
        return true;
    } catch (const core::FileError& error) {
        if (reason)
            *reason = error.description();
        return false;
    }
}

} // namespace platform
