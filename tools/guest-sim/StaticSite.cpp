/*
 * Answers GET requests with files from one folder. The embedded HttpServer parses a request and
 * calls serve(), which has resolve() map the path to a real file and then sends its content with a
 * type. Replies are sent before the handler returns, so serve() needs only a reference to the
 * exchange.
 */
#include "StaticSite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

namespace guestsim {

StaticSite::StaticSite(QString folder, AccessLog log, QObject* parent)
    : QObject(parent)
    , m_folder(std::move(folder))
    , m_log(std::move(log))
{
    m_server.setHandler([this](const HttpRequest& request, std::shared_ptr<HttpExchange> exchange) {
        serve(request, *exchange);
    });
}

bool StaticSite::listen(quint16 port)
{
    return m_server.listenTcp(QHostAddress::LocalHost, port);
}

QString StaticSite::resolve(const QByteArray& rawPath) const
{
    const QString root = QFileInfo(m_folder).canonicalFilePath();
    if (root.isEmpty())
        return {};
    QStringList parts;
    // Split first, decode second: "a%2Fb" stays one piece and is refused for its separator, and
    // "%2e%2e" is recognised as "..".
    for (const QByteArray& piece : rawPath.split('/')) {
        const QString part = QUrl::fromPercentEncoding(piece);
        if (part.isEmpty() || part == u".")
            continue;
        // A decoded piece may not step up or carry a separator of its own.
        if (part == u".." || part.contains(u'/') || part.contains(u'\\') || part.contains(QChar()))
            return {};
        parts.append(part);
    }
    QString candidate = root + u'/' + parts.join(u'/');
    if (QFileInfo(candidate).isDir())
        candidate += QStringLiteral("/index.html");
    const QFileInfo info(candidate);
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !info.isFile())
        return {};
    // The added slash matters: with the root "/srv/site", a link to "/srv/site-old/x" would pass a
    // bare prefix test.
    if (canonical != root && !canonical.startsWith(root + u'/'))
        return {};
    return canonical;
}

void StaticSite::serve(const HttpRequest& request, HttpExchange& exchange)
{
    const QString path = QString::fromUtf8(request.rawPath);
    // Every reply goes through here so that it is logged, as in "GET /a%20b 200": the path still
    // encoded, the query left out.
    auto answer = [&](const HttpResponse& response) {
        if (m_log)
            m_log(QString::fromLatin1(request.method) + u' ' + path + u' ' +
                  QString::number(response.status));
        exchange.respond(response);
    };
    const auto text = [](int status, const QByteArray& body) {
        return HttpResponse{
            status,
            {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain; charset=utf-8")}},
            body};
    };
    if (request.method != "GET") {
        answer(text(405, QByteArrayLiteral("Method Not Allowed\n")));
        return;
    }
    const QString file = resolve(request.rawPath);
    QFile content(file);
    if (file.isEmpty() || !content.open(QIODevice::ReadOnly)) {
        answer(text(404, QByteArrayLiteral("Not Found\n")));
        return;
    }
    static const QMimeDatabase mimes;
    // The type comes from the file name alone; the content is not examined. Text is declared as
    // UTF-8 without checking, so "text/html" becomes "text/html; charset=utf-8".
    QByteArray type = mimes.mimeTypeForFile(file, QMimeDatabase::MatchExtension).name().toUtf8();
    if (type.startsWith("text/") || type == "application/javascript")
        type += "; charset=utf-8";
    const HttpResponse response{
        200, {{QByteArrayLiteral("Content-Type"), type}}, content.readAll()};
    answer(response);
}

} // namespace guestsim
