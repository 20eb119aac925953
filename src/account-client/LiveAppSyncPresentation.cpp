#include "LiveAppSyncPresentation.h"

#include <QRegularExpression>

namespace LiveAppSyncPresentation {

std::optional<QDateTime> readTime(const QString& text)
{
    // Qt's ISO reader also takes bare dates and times without a zone; the report's times are
    // full internet date-times, so the shape is checked first.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

bool isStale(const std::optional<QString>& lastSuccessAt, std::optional<qint64> intervalMs,
             const QDateTime& now)
{
    if (!lastSuccessAt)
        return true;
    const std::optional<QDateTime> success = readTime(*lastSuccessAt);
    if (!success)
        return true;
    const double age = double(success->msecsTo(now)) / 1000.0;
    const double limit = intervalMs ? double(*intervalMs) / 1000.0 * 3.0 : 900.0;
    return !(age >= -1.0 && age <= limit);
}

} // namespace LiveAppSyncPresentation
