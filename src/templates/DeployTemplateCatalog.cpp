/*
 * Supplies the list of deploy templates, preferring a downloaded document and falling back to the
 * one built in as a resource. load() fetches under a time and size limit, parses on a worker,
 * fills missing memory floors from the built-in document and drops withdrawn ids; a failure at the
 * download or parse step leads to bundled() instead. Both routes share parse() and verified(), so
 * they accept the same format and hide the same entries. Nothing is cached here: each call reads
 * and parses afresh. A separate helper builds the address for reporting a template's run result.
 */
#include "DeployTemplateCatalog.h"

#include "DownloadCap.h"

#include "core/OffThread.h"
#include "platform/ServiceHosts.h"

#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

Q_LOGGING_CATEGORY(lcTemplates, "velmora.templates")

namespace {

// One constant for reading and writing, so fromJson and toJson cannot drift apart on the key.
const QString kTemplates = QStringLiteral("templates");

// Deleter for the unique_ptr in load(). The coroutine can resume from within one of the reply's
// own signals, where deleting the reply directly would pull it away from under its caller;
// deleteLater waits for the event loop.
struct DeleteLater {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Parsed on a worker thread: a remote document can be large.
std::optional<QList<DeployTemplate>> parseRemote(const QByteArray& bytes)
{
    return DeployTemplateCatalog::parse(bytes);
}

} // namespace

DeployTemplateCatalog DeployTemplateCatalog::fromJson(const core::json::Object& object)
{
    return {recordjson::listOf<DeployTemplate>(object.required(kTemplates))};
}

QJsonObject DeployTemplateCatalog::toJson() const
{
    return {{kTemplates, recordjson::toArray(templates)}};
}

std::optional<QList<DeployTemplate>> DeployTemplateCatalog::parse(const QByteArray& bytes)
{
    try {
        // All or nothing: one entry that fails to decode throws out of fromJson and discards the
        // others too, so callers never get a partial list.
        QList<DeployTemplate> templates = fromJson(core::json::Object::parse(bytes)).templates;
        if (templates.isEmpty())
            return std::nullopt;
        return templates;
    } catch (const core::json::DecodingError& error) {
        qCDebug(lcTemplates) << "catalog document refused:" << error.description();
        return std::nullopt;
    }
}

QByteArray DeployTemplateCatalog::bundledDocument()
{
    // The ":/" prefix reads from the resources compiled into the program, not from the disk.
    QFile file(QStringLiteral(":/templates/deploy-templates.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QList<DeployTemplate> DeployTemplateCatalog::bundled()
{
    // When the built-in document gives no list, the result is an empty list rather than an error.
    // This is the last fallback of load().
    return verified(parse(bundledDocument()).value_or(QList<DeployTemplate>{}));
}

const QSet<QString>& DeployTemplateCatalog::unavailableTemplateIds()
{
    static const QSet<QString> ids{
        QStringLiteral("funkwhale"),        QStringLiteral("openclaw"),
        QStringLiteral("openclaw-desktop"), QStringLiteral("nextcloud"),
        QStringLiteral("valheim"),          QStringLiteral("ark-survival-evolved"),
    };
    return ids;
}

QList<DeployTemplate> DeployTemplateCatalog::verified(QList<DeployTemplate> templates)
{
    templates.removeIf(
        [](const DeployTemplate& each) { return unavailableTemplateIds().contains(each.id); });
    return templates;
}

QList<DeployTemplate>
DeployTemplateCatalog::withBundledMemoryFloors(QList<DeployTemplate> templates)
{
    // Floors are looked up by id. The optional also records that the work was done: it is set
    // before parsing, so a built-in document without usable floors is still parsed just once per
    // call.
    std::optional<QHash<QString, qint64>> floors; // built on the first template that needs it
    for (DeployTemplate& each : templates) {
        if (each.minMemoryMB)
            continue;
        if (!floors) {
            floors.emplace();
            // Uses parse() and not bundled(), which would have removed the withdrawn templates and
            // their floors. If an id occurs twice, the later floor wins.
            for (const DeployTemplate& builtIn :
                 parse(bundledDocument()).value_or(QList<DeployTemplate>{})) {
                if (builtIn.minMemoryMB)
                    floors->insert(builtIn.id, *builtIn.minMemoryMB);
            }
        }
        // A template the built-in document doesn't know, or knows without a floor, stays without
        // one.
        if (const auto found = floors->constFind(each.id); found != floors->constEnd())
            each.minMemoryMB = *found;
    }
    return templates;
}

QUrl DeployTemplateCatalog::remoteAddress()
{
    return platform::ServiceHosts::webAddress(QStringLiteral("/api/velmora/deploy-templates"));
}

std::optional<QUrl> DeployTemplateCatalog::runResultAddress(const QUrl& baseURL,
                                                            const QString& templateId)
{
    // Percent-encoding leaves dots alone, so "." and ".." would come through it unchanged and must
    // be refused here.
    if (templateId.isEmpty() || templateId == u"." || templateId == u"..")
        return std::nullopt;
    const QByteArray segment = QUrl::toPercentEncoding(templateId);
    QUrl address = baseURL;
    // Taken in encoded form because it is joined to an encoded segment; a decoded path would mix
    // the two forms.
    QString path = address.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    // StrictMode takes the path as already encoded. With base path "/x" and id "a/b" it becomes
    // "/x/api/velmora/deploy-templates/a%2Fb/run-result"; the default decoded mode would encode
    // the percent sign again and give "a%252Fb".
    address.setPath(path + u"api/velmora/deploy-templates/" + QString::fromLatin1(segment) +
                        u"/run-result",
                    QUrl::StrictMode);
    return address;
}

QCoro::Task<QList<DeployTemplate>> DeployTemplateCatalog::load(QNetworkAccessManager& network)
{
    return load(network, LoadOptions{});
}

QCoro::Task<QList<DeployTemplate>> DeployTemplateCatalog::load(QNetworkAccessManager& network,
                                                               LoadOptions options)
{
    const QUrl address = options.address.value_or(remoteAddress());
    QNetworkRequest request(address);
    request.setTransferTimeout(static_cast<int>(options.timeout.count()));
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(network.get(request));
    // Has to be installed before the first suspension, since data can arrive as soon as the
    // coroutine gives up control.
    const std::shared_ptr<bool> tooLarge = capDownload(reply.get(), options.maxBytes);
    co_await qCoro(reply.get()).waitForFinished();

    QString reason;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The cap is tested first: an aborted reply also carries an error and perhaps status 200, so a
    // later branch would log a misleading reason.
    if (*tooLarge) {
        reason = u"an answer larger than " + QString::number(options.maxBytes) + u" bytes";
    } else if (!status.isValid()) {
        reason = u"no answer (" + reply->errorString() + u')';
    } else if (status.toInt() != 200) {
        reason = u"status " + QString::number(status.toInt());
    } else if (reply->error() != QNetworkReply::NoError) {
        // A 200 whose body broke off (closed early, timed out) is not a whole catalog.
        reason = u"incomplete answer (" + reply->errorString() + u')';
    } else {
        // readAll runs while the lambda is being built, on this thread. The worker gets only the
        // bytes and never touches the reply, which belongs to the network thread's owner here.
        auto parsing = core::offThread([bytes = reply->readAll()] { return parseRemote(bytes); });
        const std::optional<QList<DeployTemplate>> remote = co_await std::move(parsing);
        if (remote)
            co_return verified(withBundledMemoryFloors(*remote));
        reason = QStringLiteral("the document did not decode or lists no template");
    }
    // Reached by each failing branch above; success has already returned. noquote keeps quotation
    // marks out of the message.
    qCInfo(lcTemplates).noquote() << "Using the built-in template catalog:" << reason << "from"
                                  << address.toDisplayString();
    co_return bundled();
}
