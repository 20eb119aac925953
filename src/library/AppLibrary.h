#pragma once

#include "templates/DeployTemplate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The rules behind the app library's presentation: the categories and the keyword table that
// places every template in one of them, a template's one-line summary, the search-and-category
// filter, the featured choice and the width classes of the layout. Pure functions of their
// arguments and fixed tables; safe from any thread.
namespace AppLibrary {

// The eleven category names in display order; "More" holds what no keyword matches.
const QStringList& categories();
inline const QString& moreCategory() { return categories().constLast(); }

// The templates featured first, in order.
const QStringList& curatedFeaturedIds();

// The lower-cased "id name tagline description" text searched by the category rule and the
// filter (absent parts leave their blanks).
QString searchText(const DeployTemplate& deployTemplate);

// The category whose keyword first occurs in the template's search text, rows tried in match
// order; "More" when none does.
QString category(const DeployTemplate& deployTemplate);
// The same from a search text already built.
QString categoryOfSearchText(const QString& searchText);

// The line shown under a template's name: its tagline and description, without a placeholder
// tagline, a placeholder description or a tagline the description already begins with.
QString rowSummary(const QString& id, const std::optional<QString>& tagline,
                   const std::optional<QString>& description);

// The search text as the filter matches it: trimmed and lower-cased.
QString normalizedQuery(const QString& search);

// The templates whose category is `category` (any, when absent) and whose search text holds
// the trimmed, lower-cased `search`, in the order given.
QList<DeployTemplate> filter(const QList<DeployTemplate>& templates, const QString& search,
                             const std::optional<QString>& category);

// `count` templates, the curated ones first, then the others in list order, each id once; all
// distinct templates when fewer exist. A count below 1 gives none.
QList<DeployTemplate> featured(const QList<DeployTemplate>& templates, int count);

enum class WidthClass { wide, medium, compact };
// 860 and more: wide; 620 and more: medium; else (and for a width that is not a number) compact.
WidthClass widthClassForWidth(double width);

} // namespace AppLibrary
