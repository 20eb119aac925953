#pragma once

#include "platform/SystemInfo.h"

namespace platform {

// Raises this process's soft limit of open descriptors to its hard limit, so that a flood of
// local connections meets the app's own bounds long before the kernel's. Returns the soft
// limit in force afterwards (0 when unknown).
std::uint64_t raiseOpenFileLimit();

class LinuxSystemInfo final : public SystemInfo {
public:
    // Physical pages times the page size (the kernel's MemTotal); 0 when unknown.
    std::uint64_t physicalMemoryBytes() const override;
};

} // namespace platform
