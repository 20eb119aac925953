/*
 * Reads template ratings from a JSON object keyed by template id, picks the ones that apply to a
 * template and turns their scores into short display texts.
 */
#include "TemplateRatingsTable.h"

#include "core/Error.h"

#include <QFile>

namespace TemplateRatingsTable {

namespace {

// Rounds to one decimal and keeps a trailing zero: 4.26 gives "4.3" and 4 gives "4.0".
QString oneDecimal(double value)
{
    return QString::asprintf("%.1f", value);
}

} // namespace

QHash<QString, TemplateRatings> decode(const QByteArray& document)
{
    QHash<QString, TemplateRatings> result;
    // All or nothing: one entry that raises core::Error discards those already decoded, so callers
    // get a complete table or an empty one.
    try {
        const core::json::Object root = core::json::Object::parse(document);
        for (const QString& key : root.raw().keys())
            result.insert(key, TemplateRatings::fromJson(root.required(key).toObject()));
    } catch (const core::Error&) {
        return {};
    }
    return result;
}

QHash<QString, TemplateRatings> bundled()
{
    QFile file(QStringLiteral(":/library/template-ratings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decode(file.readAll());
}

QString blendDisplay(const TemplateRatings& ratings)
{
    return oneDecimal(ratings.blend);
}

// The order is fixed, and a source without ratings is left out, so the list can be empty.
QList<Summary> summaries(const TemplateRatings& ratings)
{
    QList<Summary> list;
    if (ratings.github)
        list.append({QStringLiteral("GitHub"), oneDecimal(ratings.github->score)});
    if (ratings.yunohost)
        list.append({QStringLiteral("YunoHost"), oneDecimal(ratings.yunohost->score)});
    if (ratings.stores)
        list.append({QStringLiteral("Stores"), oneDecimal(ratings.stores->score)});
    return list;
}

std::optional<TemplateRatings> ratingsFor(const QString& id,
                                          const std::optional<TemplateRatings>& own,
                                          const QHash<QString, TemplateRatings>& builtIn)
{
    // The template's own ratings replace the built-in ones whole; the two are not merged source by
    // source.
    if (own)
        return own;
    const auto found = builtIn.constFind(id);
    if (found != builtIn.constEnd())
        return *found;
    return std::nullopt;
}

} // namespace TemplateRatingsTable
