#include "LiveAppRunnerSet.h"

#include <algorithm>

namespace LiveAppRunnerSet {

LiveAppRunners build(const QList<BucketSummary>& buckets, const IsLiveApp& isLiveApp)
{
    LiveAppRunners out;
    for (const BucketSummary& runner : buckets) {
        if (!isLiveApp(runner.id) || runner.ports.isEmpty())
            continue;
        out.append(
            {runner.id, runner.ports.first(), runner.type.value_or(QStringLiteral("static"))});
    }
    // QString orders by UTF-16 code units, which puts characters above the surrogate range
    // before those outside the basic plane; ids compare by code points.
    std::stable_sort(out.begin(), out.end(), [](const LiveAppRunner& a, const LiveAppRunner& b) {
        return a.bucketId.toUcs4() < b.bucketId.toUcs4();
    });
    return out;
}

bool hasDocker(const QList<BucketSummary>& buckets, const IsLiveApp& isLiveApp)
{
    const LiveAppRunners runners = build(buckets, isLiveApp);
    return std::any_of(runners.cbegin(), runners.cend(), [](const LiveAppRunner& runner) {
        return BucketSummary::isDockerType(runner.type);
    });
}

} // namespace LiveAppRunnerSet
