/*
 * Turns status data into what the screen draws: a tint from its name, and the progress card's text
 * and bar, both of which rest on progressShowsBar().
 */
#include "StatusKind.h"

namespace app {

StatusTint statusTint(const QString& tintName)
{
    if (tintName == u"red")
        return StatusTint::red;
    if (tintName == u"orange")
        return StatusTint::orange;
    if (tintName == u"blue")
        return StatusTint::blue;
    return StatusTint::green;
}

bool progressShowsBar(const std::optional<ComposeStartProgress>& composeProgress)
{
    return composeProgress && composeProgress->stage != u"idle";
}

QString progressDisplayText(const QString& title,
                            const std::optional<ComposeStartProgress>& composeProgress)
{
    // Past this check the record is present, so it can be dereferenced below. A stalled record
    // labelled "Pulling" reads "Pulling — still working".
    if (!progressShowsBar(composeProgress))
        return title;
    if (!composeProgress->stalled)
        return composeProgress->stageLabel();
    return composeProgress->stageLabel() + QStringLiteral(" \u2014 still working");
}

} // namespace app
