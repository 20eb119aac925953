#pragma once

// A BucketAPIClient wired to a loopback HTTP double, with a network session that remembers
// every request it was handed (to read the per-request time-out back). Built a second time with
// GUEST_CLIENT_OVER_LOCAL_API, the session is the application's local API session, so every
// case also runs over its own loopback path.

#include "AwaitTask.h"
#include "BucketAPIClient.h"

#include "support/HttpServerDouble.h"

#ifdef GUEST_CLIENT_OVER_LOCAL_API
#include "hosting/LocalAPISession.h"
#endif

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

namespace guesttest {

#ifdef GUEST_CLIENT_OVER_LOCAL_API
// The application's own session, whose requests to the local API port take its loopback path
// instead of Qt's HTTP stack; the test server's port is held as the application's bridge would.
class RecordingSession final : public hosting::LocalAPISession {
public:
    explicit RecordingSession(quint16 port = 0)
        : LocalAPISession(heldGate(port), port)
    {
    }
    QList<QNetworkRequest> requests;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override
    {
        requests.append(request);
        return LocalAPISession::createRequest(op, request, outgoingData);
    }

private:
    static std::shared_ptr<hosting::LocalAPIGate> heldGate(quint16 port)
    {
        auto gate = std::make_shared<hosting::LocalAPIGate>();
        gate->opened(port);
        return gate;
    }
};
#else
class RecordingSession final : public QNetworkAccessManager {
public:
    QList<QNetworkRequest> requests;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override
    {
        requests.append(request);
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    }
};
#endif

struct ClientFixture {
    explicit ClientFixture(const QUrl& base = {})
        : started(base.isEmpty() && server.listen())
#ifdef GUEST_CLIENT_OVER_LOCAL_API
        , session(server.port())
#endif
    {
        baseUrl = base.isEmpty() ? server.baseUrl() : base;
        client = std::make_unique<BucketAPIClient>(
            baseUrl, [this] { return secret; }, &session);
    }

    testsupport::HttpServerDouble server;
    bool started = false;
    RecordingSession session;
    QString secret = QStringLiteral("s3cr\u00e9t-1");
    QUrl baseUrl;
    std::unique_ptr<BucketAPIClient> client;
};

// Any JSON text (object, array, scalar) as a value.
inline QJsonValue jsonValue(const QByteArray& text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

template <typename T> QJsonValue toJsonValue(const T& record)
{
    return record.toJson();
}

template <typename T> QJsonValue toJsonValue(const QList<T>& records)
{
    QJsonArray array;
    for (const T& record : records)
        array.append(record.toJson());
    return array;
}

inline QJsonValue toJsonValue(const QStringList& texts)
{
    return QJsonArray::fromStringList(texts);
}

} // namespace guesttest
