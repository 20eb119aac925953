#pragma once

#include "platform/SystemInfo.h"

namespace platform {

class LinuxSystemInfo final : public SystemInfo {
public:
    // Physical pages times the page size (the kernel's MemTotal); 0 when unknown.
    std::uint64_t physicalMemoryBytes() const override;
};

} // namespace platform
