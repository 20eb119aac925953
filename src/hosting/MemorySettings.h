#pragma once

#include <QString>

#include <cstdint>

namespace platform {
class Preferences;
}

namespace hosting {

// The machine's memory: chosen by the user in whole gigabytes (1 GB = 2^30 bytes), stored as
// the preference memorySetting() (HostingStoredItems.h) and read once at every start. The host
// keeps at least 2 GB.
namespace MemorySettings {

inline constexpr int defaultGB = 4;
inline constexpr int minGB = 2;
inline constexpr int stepGB = 2;

// The host's memory in whole gigabytes, rounded down.
std::uint64_t hostGB(std::uint64_t hostBytes);
// The highest value a start may use: host GB - 2 on a host above 4 GB, else 2.
int maxGB(std::uint64_t hostBytes);
// The value a start uses: the stored integer (or integral number; anything else counts as
// the default) clamped to minGB ... maxGB. Odd values inside the bounds are used unchanged.
int storedGB(const platform::Preferences& defaults, std::uint64_t hostBytes);
// gb * 2^30, for 0 <= gb.
std::uint64_t bytes(int gb);

} // namespace MemorySettings

} // namespace hosting
