#pragma once

#include "guest-api/BucketRecords.h"

#include <QString>

// The colour a rolled-up state is tinted with; views map it onto their palette.
enum class RollupTint { orange, green, yellow, secondary, red };

// How a rolled-up state is shown: the same in the sidebar's Runner rows, the menu-bar panel and
// a Runner's overview page (the Runner and each of its instances).
namespace RollupPresentation {

// The case's own text ("starting", "running", …).
QString label(RollupState state);
// The name of the state's symbol ("circle.fill", …).
QString symbol(RollupState state);
RollupTint tint(RollupState state);
// The state a Runner's state text rolls up to: the exact case, else unknown.
RollupState fromStateText(const QString& state);

} // namespace RollupPresentation
