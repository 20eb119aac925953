#pragma once

#include "account-client/LiveAppRunner.h"
#include "guest-api/BucketRecords.h"

#include <QList>
#include <QString>

#include <functional>

// The Runners handed to Live App: those whose Live App switch is on and that have a port.
// Pure functions over the Runner list and the switches.
namespace LiveAppRunnerSet {

// Answers a Runner's Live App switch by its id.
using IsLiveApp = std::function<bool(const QString& bucketId)>;

// One entry per Runner with the switch on and at least one port (its id, its first port, its
// type or "static"), sorted by id in code-point order; equal ids keep the list's order.
// `isLiveApp` is asked once per Runner, in list order.
LiveAppRunners build(const QList<BucketSummary>& buckets, const IsLiveApp& isLiveApp);

// Whether an entry of build() has the type "docker" or "docker-compose" (exactly). A docker
// Runner without a port does not count.
bool hasDocker(const QList<BucketSummary>& buckets, const IsLiveApp& isLiveApp);

} // namespace LiveAppRunnerSet
