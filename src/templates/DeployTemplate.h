#pragma once

#include <QtGlobal>

#include <optional>

namespace templates {

// One template of the app catalog. Only what the memory setting needs is here so far.
struct DeployTemplate {
    // The memory the template needs, in megabytes (1 GB = 1,024 MB); absent when the
    // catalog gives none.
    std::optional<qint64> minMemoryMB;

    // Whether the template needs more memory than `allocatedGB`; a need equal to the
    // allocation fits.
    bool memoryBlocked(int allocatedGB) const
    {
        return minMemoryMB && *minMemoryMB > qint64(allocatedGB) * 1024;
    }

    bool operator==(const DeployTemplate&) const = default;
};

} // namespace templates
