/*
 * Compares the wanted Live App state with the reported one, purely from the arguments, so the
 * answers are only as current as the lists passed in.
 */
#include "LiveAppReconcileDecision.h"

#include <QSet>

namespace LiveAppReconcileDecision {

bool needsResend(bool desiredOn, const QStringList& desiredRunnerIds,
                 const QStringList& guestSyncedRunnerIds)
{
    // An empty desired set gives false even while the guest still syncs some ids.
    if (!desiredOn || desiredRunnerIds.isEmpty())
        return false;
    // Desired [a, b, a] against synced [b, a] gives equal sets, hence false.
    return QSet<QString>(desiredRunnerIds.cbegin(), desiredRunnerIds.cend()) !=
           QSet<QString>(guestSyncedRunnerIds.cbegin(), guestSyncedRunnerIds.cend());
}

bool needsUnstage(bool desiredOn, bool guestRunning)
{
    return guestRunning && !desiredOn;
}

} // namespace LiveAppReconcileDecision
