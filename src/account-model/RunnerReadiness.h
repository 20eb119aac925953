#pragma once

#include "account-client/VelmoraRecords.h"
#include "account-client/VelmoraTransport.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// Whether a Runner can be served right now: asked of the service that hosts it (the guest, or
// the Live App cloud fallback) on its readiness path, poc/<scope>/buckets/<Runner id>/ready,
// and optionally of the Runner's public address. Probes never throw: every failure becomes a
// not-ready answer with a short reason.

// One readiness probe's exchange: the answer's status and body, or none when no HTTP answer
// came back. Never throws.
using ReadinessTransport =
    std::function<QCoro::Task<std::optional<VelmoraResponse>>(VelmoraRequest)>;

struct RunnerReadinessResult {
    bool internalReady = false;
    std::optional<bool> externalReady; // none: not asked
    std::optional<qint64> status;
    QString reason;

    bool ready() const;
    bool operator==(const RunnerReadinessResult&) const = default;
};

namespace RunnerReadiness {
// Internal ready, and the external probe not failed (not asked counts as ready).
bool verdict(bool internalReady, std::optional<bool> externalReady);
// `base` with its path replaced by `path` (a "/" put in front when missing); none when the
// base is no address with a host.
std::optional<QUrl> externalURL(const QString& base, const QString& path);
} // namespace RunnerReadiness

class RunnerReadinessClient final {
public:
    struct InternalProbe {
        bool ready = false;
        std::optional<qint64> status;
        QString path;
        QString reason;
        bool operator==(const InternalProbe&) const = default;
    };
    struct ExternalProbe {
        bool ready = false;
        std::optional<qint64> status;
        bool operator==(const ExternalProbe&) const = default;
    };

    static inline const QString unreachable = QStringLiteral("guest readiness probe unreachable");

    // `hostingSecret` goes with every internal probe ("X-Tarnwick-Secret"); never logged.
    RunnerReadinessClient(QUrl hostingBaseURL, QString hostingSecret,
                          ReadinessTransport internalTransport,
                          ReadinessTransport externalTransport);

    // The transport over a network session (not owned, must outlive it).
    static ReadinessTransport liveTransport(QNetworkAccessManager* session);

    // The scope is `pocId` when not empty, else "local".
    QCoro::Task<InternalProbe> probeInternal(std::optional<QString> pocId, QString bucketId) const;
    QCoro::Task<ExternalProbe> probeExternal(QString baseURL, QString path) const;
    QCoro::Task<RunnerReadinessResult> check(std::optional<QString> pocId, QString bucketId,
                                             std::optional<QString> externalBase) const;

private:
    QUrl m_hostingBaseURL;
    QString m_hostingSecret;
    ReadinessTransport m_internalTransport;
    ReadinessTransport m_externalTransport;
};

// The standby test of the Live App fallback: each Runner's internal probe, one after another.
namespace LiveAppStandbyTester {
QCoro::Task<QList<LiveAppStandbyTest>> test(QStringList runnerIds, RunnerReadinessClient client,
                                            QString pocId);
// Not empty, and every result ready.
bool allReady(const QList<LiveAppStandbyTest>& results);
// "2 of 3 Runners ready on the fallback".
QString summary(const QList<LiveAppStandbyTest>& results);
} // namespace LiveAppStandbyTester
