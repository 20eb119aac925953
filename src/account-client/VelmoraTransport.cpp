/*
 * Sends one request over a Qt network session and turns the outcome into a response or an
 * exception. The coroutine starts the exchange, guards it with a size limit and a total time
 * limit, and resumes once the reply has finished, whether by itself or by an abort. An HTTP error
 * status such as 404 comes back as a normal response, not an exception.
 */
#include "VelmoraTransport.h"

#include "LiveVelmoraError.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace {

// The coroutine can resume inside the reply's own finished signal, where deleting the reply
// directly would destroy the object still emitting.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Errors of the network layer itself, as opposed to those it derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection and proxy errors below ContentAccessDenied: a refused connection (1)
    // counts, a 404 (203) does not.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QCoro::Task<VelmoraResponse> send(QNetworkAccessManager* session, VelmoraRequest request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);

    // deleteResource takes no body, so a DELETE with one goes out as a custom request. A body set
    // on a GET is not sent.
    QNetworkReply* raw = nullptr;
    const QByteArray body = request.body.value_or(QByteArray());
    if (request.method == "GET")
        raw = session->get(networkRequest);
    else if (request.method == "DELETE" && !request.body)
        raw = session->deleteResource(networkRequest);
    else if (request.body)
        raw = session->sendCustomRequest(networkRequest, request.method, body);
    else
        raw = session->sendCustomRequest(networkRequest, request.method);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);

    // Both limits end the exchange at once rather than after the whole answer came.
    bool tooLarge = false;
    bool pastDeadline = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.get(), [&pastDeadline, &reply] {
        pastDeadline = true;
        reply->abort();
    });
    const auto refuseLarge = [&tooLarge, &reply](qint64 size) {
        if (size <= maxVelmoraResponseBytes || tooLarge)
            return;
        tooLarge = true;
        reply->abort();
    };
    // A declared length refuses the answer before its body has arrived; without one, the progress
    // count below still catches it.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, reply.get(),
                     [&reply, refuseLarge] {
                         const QVariant length =
                             reply->header(QNetworkRequest::ContentLengthHeader);
                         if (length.isValid())
                             refuseLarge(length.toLongLong());
                     });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [refuseLarge](qint64 received, qint64) { refuseLarge(received); });
    // With a time-out of 90 s and a deadline of 60 s this runs for 90 s.
    deadline.start(request.totalLimit());

    co_await qCoro(reply.get()).waitForFinished();
    deadline.stop();
    // The handlers above refer to this frame: none may run once it is gone.
    reply->disconnect();

    // An abort leaves a cancelled error on the reply, which the transport check below would report
    // as a plain network failure, so the flags are looked at first.
    if (tooLarge)
        throw LiveVelmoraError::invalidResponse();
    if (pastDeadline)
        throw VelmoraTransportFailure(request.peer == VelmoraRequest::Peer::guest
                                          ? QStringLiteral("It took too long to answer.")
                                          : QStringLiteral(
                                                "The account service took too long to answer."));

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(reply->error()))
        throw VelmoraTransportFailure(reply->errorString());
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw VelmoraTransportFailure(reply->errorString());
        throw LiveVelmoraError::invalidResponse();
    }
    co_return VelmoraResponse{status.toInt(), reply->readAll()};
}

} // namespace

void VelmoraRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    // A name already present keeps its place and its first spelling; only the value changes.
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

std::optional<QByteArray> VelmoraRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

VelmoraTransport networkTransport(QNetworkAccessManager* session)
{
    Q_ASSERT(session);
    // The request is moved into the coroutine's own parameter, so it lives on while the exchange
    // is suspended.
    return [session](VelmoraRequest request) { return send(session, std::move(request)); };
}
