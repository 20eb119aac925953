#pragma once

#include "platform/SystemInfo.h"

namespace testsupport {

// A computer with as much memory as the test says.
class FixedSystemInfo final : public platform::SystemInfo {
public:
    explicit FixedSystemInfo(std::uint64_t bytes = 0)
        : memoryBytes(bytes)
    {
    }
    std::uint64_t physicalMemoryBytes() const override { return memoryBytes; }

    std::uint64_t memoryBytes;
};

} // namespace testsupport
