#pragma once

#include <QStringList>

// The two tests with which the account model's Live App reconciliation compares what it wants
// with what the guest reports. Here, below the model, since the model runs them.
namespace LiveAppReconcileDecision {

// The Runner set must be sent to the guest again: Live App is wanted, some Runner is desired,
// and the desired ids differ from the ids the guest syncs (as sets: order and repeats aside).
bool needsResend(bool desiredOn, const QStringList& desiredRunnerIds,
                 const QStringList& guestSyncedRunnerIds);

// The guest replicates although Live App is no longer wanted.
bool needsUnstage(bool desiredOn, bool guestRunning);

} // namespace LiveAppReconcileDecision
