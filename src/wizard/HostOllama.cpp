/*
 * Finds out whether an Ollama server answers on this computer and words the advice that fits.
 * `probe` tries the listening address first and the loopback address after it, through a function
 * the caller passes in, and its result goes into `guidance` to choose the text and command.
 * `defaultReaches` is a ready function for the network part.
 */
#include "HostOllama.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>
#include <memory>

namespace {

// Deletes the reply from the event loop, since the coroutine may resume while the reply is still
// emitting its finished signal.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

namespace HostOllama {

QUrl probeURL(const QString& address)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url;
}

bool templateFrontsHostService(const QString& compose)
{
    return compose.contains(QStringLiteral("VELMORA_HOST_GATEWAY"), Qt::CaseSensitive);
}

// `network` is held by reference and must outlive the task; `url` is copied into it.
QCoro::Task<bool> defaultReaches(QNetworkAccessManager& network, QUrl url)
{
    QNetworkRequest request(url);
    // In milliseconds. A server that stays silent is given up on, which leaves no status and so
    // counts as not reached.
    request.setTransferTimeout(2000);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network.get(request));
    co_await qCoro(reply.get()).waitForFinished();
    reply->readAll();
    // An HTTP status, any status, means a server answered.
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

Status status(bool loopbackUp, bool listeningUp)
{
    if (listeningUp)
        return Status::reachable;
    return loopbackUp ? Status::loopbackOnly : Status::notRunning;
}

QCoro::Task<Status> probe(QString listeningAddress, Reaches reaches)
{
    const QUrl listening = probeURL(listeningAddress);
    const bool listeningUp = co_await reaches(listening);
    if (listeningUp)
        co_return Status::reachable;
    // Asked after the listening address has failed, which is why `status` gets false below.
    const QUrl loopback = probeURL(loopbackAddress);
    const bool loopbackUp = co_await reaches(loopback);
    co_return status(loopbackUp, false);
}

bool appInstalled(const QString& home, const Exists& exists)
{
    const QStringList paths{QStringLiteral("/usr/local/bin/ollama"),
                            QStringLiteral("/usr/bin/ollama"),
                            home + QStringLiteral("/.local/bin/ollama")};
    // Stops at the first path that exists; PATH is not searched.
    for (const QString& path : paths) {
        if (exists(path))
            return true;
    }
    return false;
}

Guidance guidance(Status status, bool installed, const QString& listeningAddress)
{
    const QString serve =
        QStringLiteral("OLLAMA_HOST=") + listeningAddress + QStringLiteral(" ollama serve");
    switch (status) {
    case Status::reachable:
        return {QStringLiteral("Ollama is running on this computer and ready for Runners."),
                std::nullopt};
    case Status::loopbackOnly:
        return {QStringLiteral("Ollama is running, but only for this computer \u2014 Runners "
                               "can't reach it yet. Stop Ollama, then paste this in a terminal:"),
                serve};
    case Status::notRunning:
        if (installed)
            return {QStringLiteral("Ollama isn't running. Paste this in a terminal to start it "
                                   "where Runners can reach it:"),
                    serve};
        // The command starts the server in the background, waits two seconds for it to come up,
        // then pulls a model through it.
        return {QStringLiteral("Ollama isn't running on this computer. Paste this in a terminal "
                               "(install first from ollama.com if needed):"),
                serve + QStringLiteral(" & sleep 2; ollama pull llama3.2")};
    }
    return {};
}

} // namespace HostOllama
