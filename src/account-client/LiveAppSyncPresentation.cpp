/*
 * Turns the guest's replication report into a tint, an age text and a one-line summary. Time texts
 * pass through readTime and ageOf, which yield seconds before the caller's `now`; isStale and
 * relativeAge judge that number, and statusTint and summary build on them. No function reads the
 * clock or keeps state, so a caller that passes one `now` to several of them gets answers that
 * agree on the age.
 */
#include "LiveAppSyncPresentation.h"


#include <QRegularExpression>

namespace LiveAppSyncPresentation {

std::optional<QDateTime> readTime(const QString& text)
{
    // Qt's ISO reader also takes bare dates and times without a zone; the report's times are
    // full internet date-times, so the shape is checked first.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    // The shape checks digits and separators, not ranges: "2025-13-40T12:00:00Z" passes here and
    // is turned away by the validity test below.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

namespace {

// Seconds from `time` to `now`, positive for a time in the past; none when unreadable.
std::optional<double> ageOf(const std::optional<QString>& time, const QDateTime& now)
{
    if (!time)
        return std::nullopt;
    const std::optional<QDateTime> read = readTime(*time);
    if (!read)
        return std::nullopt;
    // msecsTo compares instants, so differing offsets do not matter: "2025-03-01T12:00:00+02:00"
    // against a `now` of 10:05:00Z gives 300.0. Milliseconds are kept as a fraction for the exact
    // limits in isStale.
    return double(read->msecsTo(now)) / 1000.0;
}

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

bool isStale(const std::optional<QString>& lastSuccessAt, std::optional<qint64> intervalMs,
             const QDateTime& now)
{
    const std::optional<double> age = ageOf(lastSuccessAt, now);
    if (!age)
        return true;
    // The interval arrives in milliseconds and the age is in seconds: 60000 ms gives a limit of
    // 180 s, so an age of 180.0 is still fresh and 180.5 is stale.
    const double limit = intervalMs ? double(*intervalMs) / 1000.0 * 3.0 : 900.0;
    return !(*age >= -1.0 && *age <= limit);
}

StatusTint statusTint(const std::optional<LiveAppSyncReport>& report, const QDateTime& now)
{
    if (!report || !report->enabled)
        return StatusTint::off;
    const std::optional<LiveAppSyncStatus>& status = report->status;
    // The flag is optional, so comparing with true lets an absent flag count as not paused.
    // Pausing is tested before the error and the age, so an old success time during a pause does
    // not raise a warning.
    if (status && status->paused == true)
        return StatusTint::paused;
    if (status && hasText(status->lastError))
        return StatusTint::failed;
    // A report without a status has no success time, which isStale answers with true, so an
    // enabled Live App that has not reported yet is stale.
    if (isStale(status ? status->lastSuccessAt : std::nullopt, report->intervalMs, now))
        return StatusTint::stale;
    return StatusTint::fresh;
}

bool isJeopardized(StatusTint tint)
{
    return tint == StatusTint::failed || tint == StatusTint::stale;
}

QString relativeAge(const std::optional<QString>& time, const QDateTime& now)
{
    // Each step below relies on the earlier ones having returned, and the casts cut off the
    // fraction: 3599 s is "59 min ago", 7199 s is "1 h ago" and 86400 s is "1 d ago".
    const std::optional<double> age = ageOf(time, now);
    if (!age)
        return QStringLiteral("never");
    if (*age < 60)
        return QStringLiteral("just now");
    if (*age < 3600)
        return QString::number(qint64(*age / 60)) + QStringLiteral(" min ago");
    if (*age < 86400)
        return QString::number(qint64(*age / 3600)) + QStringLiteral(" h ago");
    return QString::number(qint64(*age / 86400)) + QStringLiteral(" d ago");
}

QString summary(const std::optional<LiveAppSyncReport>& report, const QDateTime& now)
{
    if (!report || !report->enabled)
        return QStringLiteral("Live App is off");
    if (!report->status)
        return QStringLiteral("Never synced");
    const LiveAppSyncStatus& status = *report->status;
    if (status.paused == true) {
        // The guest's reason is shown as it came, white space and all.
        const QString reason = status.pausedReason && !status.pausedReason->isEmpty()
                                   ? *status.pausedReason
                                   : QStringLiteral("the cloud fallback is the active side");
        return QStringLiteral("Paused — ") + reason;
    }
    // This comes before the error test, so a report with an error but no success time reads "Never
    // synced", while statusTint gives failed for it.
    if (!status.lastSuccessAt)
        return QStringLiteral("Never synced");
    const qint64 staged = status.staged.value_or(0);
    const qint64 failed = status.failed.value_or(0);
    const QString age = relativeAge(status.lastSuccessAt, now);
    if (hasText(status.lastError)) {
        // The partial form needs both counts: 3 staged and 1 failed reads "3 of 4 Runners synced 2
        // min ago · 1 failed (timeout)". With either count zero or absent, the text falls through
        // to the plain failure form below.
        if (staged >= 1 && failed >= 1)
            return QString::number(staged) + QStringLiteral(" of ") +
                   QString::number(staged + failed) + QStringLiteral(" Runners synced ") + age +
                   QStringLiteral(" · ") + QString::number(failed) + QStringLiteral(" failed (") +
                   *status.lastError + u')';
        return QStringLiteral("Last sync FAILED (") + *status.lastError +
               QStringLiteral(") · last good ") + age;
    }
    if (isStale(status.lastSuccessAt, report->intervalMs, now))
        return QStringLiteral("STALE — last synced ") + age;
    return QString::number(staged) + QStringLiteral(" Runner") +
           (staged == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" synced ") + age;
}

} // namespace LiveAppSyncPresentation

LiveAppActiveSide liveAppActiveSide(std::optional<bool> failbackPending)
{
    if (!failbackPending)
        return LiveAppActiveSide::unknown;
    return *failbackPending ? LiveAppActiveSide::sidecar : LiveAppActiveSide::mac;
}
