#include "LiveAppLifecycleLog.h"

#include <algorithm>

namespace LiveAppLifecycleLog {

QStringList lines(const QStringList& activity, const QString& forBucketId,
                  const QStringList& allBucketIds)
{
    QStringList out;
    for (const QString& line : activity) {
        if (!line.contains(u"Live App") && !line.contains(u"Fallback"))
            continue;
        // Plain substring tests: an id that contains another (r10 and r1) counts for both.
        const bool namesOther =
            std::any_of(allBucketIds.cbegin(), allBucketIds.cend(), [&](const QString& id) {
                return !id.isEmpty() && id != forBucketId && line.contains(id);
            });
        if (line.contains(forBucketId) || allBucketIds.isEmpty() || !namesOther)
            out.append(line);
    }
    return out;
}

} // namespace LiveAppLifecycleLog
