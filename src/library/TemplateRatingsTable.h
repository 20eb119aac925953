#pragma once

#include "templates/TemplateRecords.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// How a template's ratings read next to it, and the ratings built into the application for the
// templates whose catalog entry carries none.
namespace TemplateRatingsTable {

// One source's name and its score as shown.
struct Summary {
    QString label;
    QString display;
    bool operator==(const Summary&) const = default;
};

// The built-in ratings by template id, decoded anew on each call; empty when the document does
// not decode (one malformed entry fails it whole).
QHash<QString, TemplateRatings> bundled();
// The same from a document's bytes.
QHash<QString, TemplateRatings> decode(const QByteArray& document);

// The blend with one decimal ("5.0", "4.8"), independent of the locale.
QString blendDisplay(const TemplateRatings& ratings);
// "GitHub", "YunoHost", "Stores", each when present, in that order, with its score as
// blendDisplay writes it.
QList<Summary> summaries(const TemplateRatings& ratings);

// A template's ratings: its own, else the built-in ones under its id, else none.
std::optional<TemplateRatings> ratingsFor(const QString& id, const std::optional<TemplateRatings>& own,
                                          const QHash<QString, TemplateRatings>& builtIn);

} // namespace TemplateRatingsTable
