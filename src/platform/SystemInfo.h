#pragma once

#include <cstdint>

namespace platform {

// Facts about the computer the application runs on.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // The installed physical memory in bytes.
    virtual std::uint64_t physicalMemoryBytes() const = 0;
};

} // namespace platform
