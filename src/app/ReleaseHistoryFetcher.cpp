#include "ReleaseHistoryFetcher.h"

#include "ReleaseHistoryParser.h"

#include "core/OffThread.h"
#include "platform/ServiceHosts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace {

struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Without a time-out of its own a request waits as long as the server keeps the connection
// open; this is the usual default of a desktop URL-loading client.
constexpr int requestTimeoutMs = 60'000;

} // namespace

QUrl ReleaseHistoryFetcher::liveFeedURL()
{
    return platform::ServiceHosts::webAddress(QStringLiteral("/updates/appcast.xml"));
}

QCoro::Task<QList<ReleaseHistoryItem>> ReleaseHistoryFetcher::fetch(QUrl feedURL,
                                                                    QNetworkAccessManager& client)
{
    QNetworkRequest request(feedURL);
    request.setTransferTimeout(requestTimeoutMs);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(client.get(request));
    co_await qCoro(reply.get()).waitForFinished();

    // No status at all: the request never got an HTTP answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
        co_return QList<ReleaseHistoryItem>{};
    auto parsing =
        core::offThread([bytes = reply->readAll()] { return ReleaseHistoryParser::parse(bytes); });
    QList<ReleaseHistoryItem> items = co_await std::move(parsing);
    co_return items;
}
