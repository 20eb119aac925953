/*
 * Turns exceptions from guest calls into plain answers. recording sends a failure through
 * recordFailure and friendlyServiceError to the error sink, while silently drops it. Only
 * exceptions derived from std::exception are absorbed; others reach the caller.
 */
#include "RunnerCalls.h"

#include "core/Error.h"
#include "core/Json.h"
#include "core/VisibleText.h"
#include "guest-api/BucketAPIClient.h"

#include <QJsonObject>

RunnerCalls::RunnerCalls(BucketService& service, ErrorSink setLastError)
    : m_service(service)
    , m_setLastError(std::move(setLastError))
{
}

QString RunnerCalls::scope(const BucketSummary& runner)
{
    return runner.pocId.value_or(QStringLiteral("local"));
}

// Tries the guest's JSON reply first, then the description of a core::Error, then what(). A body
// of {"error": "Bucket name already exists", "name": "web"} becomes a sentence naming "web";
// without a text "name" the guest's own words are returned.
QString RunnerCalls::friendlyServiceError(const std::exception& error)
{
    const auto* client = dynamic_cast<const BucketAPIClient::ClientError*>(&error);
    if (client && client->kind() == BucketAPIClient::ClientError::Kind::badStatus) {
        // The guest explains its refusals as {"error": "…"}; the status plays no part.
        if (const std::optional<core::json::Object> parsed =
                core::json::Object::tryParse(client->text().toUtf8())) {
            const QJsonObject& reply = parsed->raw();
            const QJsonValue message = reply.value(QStringLiteral("error"));
            if (!reply.isEmpty() && message.isString()) {
                const QString text = message.toString();
                const QJsonValue name = reply.value(QStringLiteral("name"));
                if (text == u"Bucket name already exists" && name.isString())
                    return u"A Runner named \u201c" + core::visibleText(name.toString()) +
                           u"\u201d already exists \u2014 pick another name.";
                return text;
            }
        }
    }
    // Also reached by a bad status whose body is not JSON or has no text under "error".
    if (const auto* known = dynamic_cast<const core::Error*>(&error))
        return known->description();
    return QString::fromUtf8(error.what());
}

QString RunnerCalls::unsafeRunnerIdText(const QString& bucketId)
{
    return u"The guest listed a Runner whose id " + core::quoted(bucketId) +
           u" cannot name a folder, so its files were left alone.";
}

void RunnerCalls::recordFailure(const std::exception& error) const
{
    setLastError(friendlyServiceError(error));
}

// Success leaves lastError as it is; an older text is not cleared here.
QCoro::Task<bool> RunnerCalls::recording(QCoro::Task<> call) const
{
    try {
        co_await std::move(call);
        co_return true;
    } catch (const std::exception& error) {
        recordFailure(error);
    }
    co_return false;
}

// Static, because without a sink to report to it needs nothing from the object.
QCoro::Task<bool> RunnerCalls::silently(QCoro::Task<> call)
{
    try {
        co_await std::move(call);
        co_return true;
    } catch (const std::exception&) {
    }
    co_return false;
}
