#pragma once

// A BucketAPIClient wired to a loopback HTTP double, with a network session that remembers
// every request it was handed (to read the per-request time-out back).

#include "AwaitTask.h"
#include "BucketAPIClient.h"

#include "support/HttpServerDouble.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <memory>

namespace guesttest {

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

struct ClientFixture {
    explicit ClientFixture(const QUrl& base = {})
    {
        if (base.isEmpty()) {
            started = server.listen();
            baseUrl = server.baseUrl();
        } else {
            baseUrl = base;
        }
        client = std::make_unique<BucketAPIClient>(
            baseUrl, [this] { return secret; }, &session);
    }

    testsupport::HttpServerDouble server;
    RecordingSession session;
    QString secret = QStringLiteral("s3cr\u00e9t-1");
    QUrl baseUrl;
    bool started = false;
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
