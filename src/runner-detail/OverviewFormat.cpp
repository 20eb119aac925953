/*
 * Turns a Runner's summary, status, instances and reserved ports into display strings. The
 * functions keep no state and call no service, so the same input gives the same text. statCards
 * hands the first instance's uptime to formatUptime, and both it and instanceRow show a missing
 * value as the shared dash, so a card or row keeps its place.
 */
#include "OverviewFormat.h"

#include "runners/RollupPresentation.h"

#include <cmath>

namespace OverviewFormat {

const QString tcpAccessNote = QStringLiteral(
    "Use this address in any compatible client — mongosh, redis-cli, Minecraft, etc.");
const QString loadingStatusText = QStringLiteral("Loading status…");

namespace {

const QString dash = QStringLiteral("—");

} // namespace

QString formatUptime(std::optional<double> seconds)
{
    // 2^63 seconds and more (infinity too) fit no whole number: shown like no value.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 0x1p63)
        return dash;
    const auto s = static_cast<qint64>(*seconds); // towards zero
    // The two largest units are kept and the rest is cut, not rounded: 90061 s gives 90061 / 86400
    // = 1 day, and the remaining 3661 / 3600 = 1 hour, so "1d 1h".
    if (s >= 86400)
        return QString::number(s / 86400) + u"d " + QString::number((s % 86400) / 3600) + u'h';
    if (s >= 3600)
        return QString::number(s / 3600) + u"h " + QString::number((s % 3600) / 60) + u'm';
    if (s >= 60)
        return QString::number(s / 60) + u'm';
    return QString::number(s) + u's';
}

QList<StatCardText> statCards(const BucketSummary& bucket,
                              const std::optional<BucketStatus>& status)
{
    // Null when there is no status or its instance list is empty; the cards below test it before
    // reading. It points into `status` and is not kept after the call.
    const BucketInstance* first =
        status && !status->instances.isEmpty() ? &status->instances.first() : nullptr;
    const QString port = bucket.portLabel();
    // The port card drops the label's first character. A missing restart count reads "0", while a
    // missing uptime reads as the dash.
    return {
        {QStringLiteral("State"),
         RollupPresentation::label(RollupPresentation::fromStateText(bucket.state))},
        {QStringLiteral("Port"), port.isEmpty() ? dash : port.mid(1)},
        {QStringLiteral("Uptime"), formatUptime(first ? first->uptime : std::nullopt)},
        {QStringLiteral("Restarts"),
         QString::number(first && first->restartCount ? *first->restartCount : 0)},
    };
}

InstanceRowText instanceRow(const BucketInstance& instance)
{
    return {
        QString(u'#' + QString::number(instance.instance)),
        instance.actualState,
        instance.pid ? QString(QStringLiteral("pid ") + QString::number(*instance.pid)) : dash,
        instance.port ? QString(u':' + QString::number(*instance.port)) : dash,
    };
}

QString reservedPortSymbol(const RunnerReservedPort& port)
{
    return port.protocolName == u"udp" ? QStringLiteral("arrow.triangle.swap")
                                       : QStringLiteral("arrow.left.arrow.right");
}

std::optional<QString> reservedPortAddress(const RunnerReservedPort& port)
{
    if (!port.publicIp)
        return std::nullopt;
    return *port.publicIp + u':' + QString::number(port.port);
}

} // namespace OverviewFormat
