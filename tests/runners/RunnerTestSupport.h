#pragma once

// Small helpers shared by the Runner model tests.

#include "FakeBucketService.h"
#include "guest-api/AwaitTask.h"

#include "runners/AppModel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

#include <optional>

namespace runnertest {

using guesttest::awaitTask;
using ClientError = BucketAPIClient::ClientError;

inline BucketSummary runner(const QString& id, const QString& state = QStringLiteral("running"),
                            std::optional<QString> type = QStringLiteral("static"),
                            std::optional<QString> pocId = std::nullopt)
{
    BucketSummary out;
    out.id = id;
    out.name = id.toUpper();
    out.pocId = std::move(pocId);
    out.type = std::move(type);
    out.state = state;
    out.instances = 1;
    out.ports = {3000};
    return out;
}

// Texts from UTF-8 literals.
inline QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

inline FakeBucketService::Call call(const char* op, std::initializer_list<const char*> args = {})
{
    return {QString::fromUtf8(op), texts(args)};
}

// A reply body the guest sends with a refusal.
inline ClientError guestRefusal(const QString& text, int status = 500)
{
    return ClientError::badStatus(status, u"{\"error\":\"" + text + u"\"}");
}

// Leaves `text` in the model's lastError through a failing status read, then forgets the call.
inline void seedLastError(AppModel& model, FakeBucketService& guest, const QString& text)
{
    guest.failOn(QStringLiteral("status"), guestRefusal(text));
    awaitTask(model.status(QStringLiteral("seed")));
    guest.clearFailures();
    guest.calls.clear();
}

// A model that has reached the guest once with `list`.
inline void refreshWith(AppModel& model, FakeBucketService& guest, QList<BucketSummary> list)
{
    guest.bucketsReply = std::move(list);
    awaitTask(model.refresh());
    guest.calls.clear();
}

} // namespace runnertest
