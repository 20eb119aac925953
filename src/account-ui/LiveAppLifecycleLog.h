#pragma once

#include <QStringList>

// The account's activity lines that tell one Runner's Live App story.
namespace LiveAppLifecycleLog {

// The Live App lines (containing "Live App" or "Fallback", case as written) that concern the
// Runner: those naming it, and those naming no other known Runner (account-wide lines such as
// "✓ Live App fallback ready"). Every Live App line when no Runner ids are known. Lines keep
// their order and text.
QStringList lines(const QStringList& activity, const QString& forBucketId,
                  const QStringList& allBucketIds);

} // namespace LiveAppLifecycleLog
