/*
 * Installs a Node script and its secret file in the user's application support folder, and builds
 * the texts that register the script with coding tools. The two command lines share command(),
 * which quotes its values through shellWord() or scriptWord(), while the OpenCode block escapes
 * its values through jsonString(). The address functions rewrite the host of a public HTTPS
 * address. No state is kept between calls. Registration needs the path of the installed script,
 * which ensureInstalled() returns.
 */
#include "MCPServer.h"

#include "core/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace MCPServer {

namespace {

// An allow list: whatever is not named here, including "~", "$" and all non-ASCII letters, leads
// to quoting. Add a character only if a shell reads it literally both bare and inside double
// quotes, since scriptWord() relies on the second.
bool isPlainWordCharacter(QChar c, bool allowBlank)
{
    if (c.unicode() >= 0x80)
        return false;
    const char ascii = char(c.unicode());
    if ((ascii >= 'a' && ascii <= 'z') || (ascii >= 'A' && ascii <= 'Z') ||
        (ascii >= '0' && ascii <= '9'))
        return true;
    return QByteArrayView("_@%+=:,./-").contains(ascii) || (allowBlank && ascii == ' ');
}

// True for empty text, so both callers test for that themselves: an empty word left bare would
// vanish from the command.
bool onlyPlain(const QString& text, bool allowBlank)
{
    for (QChar c : text)
        if (!isPlainWordCharacter(c, allowBlank))
            return false;
    return true;
}

// The script path in double quotes when only blanks need quoting (the usual
// "Application Support"), else as a single-quoted word.
QString scriptWord(const QString& path)
{
    if (!path.isEmpty() && onlyPlain(path, true))
        return u'"' + path + u'"';
    return shellWord(path);
}

// `options` go between "mcp add" and the server's name.
QString command(const QString& toolAndOptions, const QString& scriptPath, const QString& apiBase)
{
    // `toolAndOptions` goes in unquoted and must be fixed text, as both callers pass. The "--"
    // ends the coding tool's own options, so "node" and the path are taken as the command to
    // start.
    return toolAndOptions + u' ' + QStringView(serverName) + u" --env " +
           shellWord(u"TARNWICK_URL=" + apiBase) + u" -- node " + scriptWord(scriptPath);
}

// A JSON string literal, quotes included.
QString jsonString(const QString& text)
{
    // QJsonDocument holds only an array or an object at the top, so the text is wrapped in an
    // array and the brackets are cut off: a"b becomes ["a\"b"] and then "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // "[" + literal + "]"
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString installedScriptPath(const QString& applicationSupport)
{
    return applicationSupport + u"/Tarnwick/" + QStringView(scriptFileName);
}

QString installedSecretPath(const QString& applicationSupport)
{
    return applicationSupport + u"/Tarnwick/" + QStringView(secretFileName);
}

std::optional<QString> ensureInstalled(const QString& resourceFolder,
                                       const QString& applicationSupport)
{
    QFile resource(resourceFolder + u'/' + QStringView(resourceFileName));
    if (!QFileInfo(resource.fileName()).isFile() || !resource.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray script = resource.readAll();
    // readAll() returns what it got before an error, so without this test a cut-off script could
    // replace a working copy.
    if (resource.error() != QFileDevice::NoError)
        return std::nullopt;
    const QString target = installedScriptPath(applicationSupport);
    try {
        core::ensureFolder(QFileInfo(target).absolutePath());
        core::writeFileAtomically(target, script);
    } catch (const core::FileError&) {
        return std::nullopt;
    }
    return target;
}

void writeSecret(const QString& applicationSupport, const QString& secret)
{
    const QString target = installedSecretPath(applicationSupport);
    core::ensureFolder(QFileInfo(target).absolutePath());
    // The file holds the secret followed by a newline, which is not part of the secret.
    core::writeFileAtomically(target, secret.toUtf8() + '\n', core::FileAccess::Private);
}

std::optional<QString> cloudMCPURL(const QString& publicBase, int port, const QString& selector)
{
    QUrl url(publicBase, QUrl::StrictMode);
    // QUrl lower-cases the scheme, so "HTTPS" passes too.
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != u"https")
        return std::nullopt;
    // The host as it was written: QUrl lower-cases it, and the marker is searched
    // case-sensitively in the text the user's account gave.
    const QString parsedHost = url.host(QUrl::FullyEncoded);
    const qsizetype at = publicBase.indexOf(parsedHost, 0, Qt::CaseInsensitive);
    // Also the way out for a host with non-ASCII letters: its encoded form does not occur in the
    // text as written.
    if (at < 0)
        return std::nullopt;
    const QString host = publicBase.mid(at, parsedHost.size());
    const qsizetype marker = host.indexOf(u"-on.");
    if (marker < 0)
        return std::nullopt;
    QString newHost = host;
    // With port 5175 and selector "mac", abc-on.example.test has the marker at 3, becomes
    // abc-mac-on.example.test, and then 5175-abc-mac-on.example.test. The address's path and own
    // port stay as they were.
    newHost.replace(marker, 4, u'-' + selector + u"-on.");
    newHost = QString::number(port) + u'-' + newHost;
    url.setHost(newHost, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

std::optional<QString> cloudAPIBaseURL(const QString& publicBase, int port)
{
    return cloudMCPURL(publicBase, port, QStringView(macSelector).toString());
}

QString setupCommand(const QString& scriptPath, const QString& apiBase)
{
    return command(QStringLiteral("claude mcp add --scope user"), scriptPath, apiBase);
}

QString codexSetupCommand(const QString& scriptPath, const QString& apiBase)
{
    return command(QStringLiteral("codex mcp add"), scriptPath, apiBase);
}

QString openCodeConfigSnippet(const QString& scriptPath, const QString& apiBase)
{
    // This is one member, not a whole JSON document, and has to be pasted into an object.
    // jsonString() brings its own quotes, so none are written around its values.
    const QStringList lines{
        u'"' + QStringView(serverName) + u"\": {",
        QStringLiteral("  \"type\": \"local\","),
        u"  \"command\": [\"node\", " + jsonString(scriptPath) + u"],",
        QStringLiteral("  \"environment\": {"),
        u"    \"TARNWICK_URL\": " + jsonString(apiBase),
        QStringLiteral("  }"),
        QStringLiteral("}"),
    };
    return lines.join(u'\n');
}

QString shellWord(const QString& text)
{
    if (!text.isEmpty() && onlyPlain(text, false))
        return text;
    QString quotedText = text;
    // Nothing can be escaped inside single quotes, so each one closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'. Empty text becomes ''.
    quotedText.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quotedText + u'\'';
}

} // namespace MCPServer
