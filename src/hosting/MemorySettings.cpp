#include "MemorySettings.h"

#include "HostingStoredItems.h"
#include "platform/Preferences.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace hosting {

namespace {

constexpr std::uint64_t bytesPerGB = 1ULL << 30;

// An integer, or a real number without a fraction that fits one; anything else is absent.
std::optional<qint64> storedInteger(const platform::Preferences& defaults)
{
    const platform::Setting<qint64> setting = memorySetting();
    if (const auto n = setting.stored(defaults))
        return n;
    if (const auto r = defaults.real(setting.key)) {
        // 2^63 itself is out of range, so the upper test is strict.
        constexpr double limit = 9223372036854775808.0;
        if (std::isfinite(*r) && std::trunc(*r) == *r && *r >= -limit && *r < limit)
            return static_cast<qint64>(*r);
    }
    return std::nullopt;
}

} // namespace

std::uint64_t MemorySettings::hostGB(std::uint64_t hostBytes)
{
    return hostBytes / bytesPerGB;
}

int MemorySettings::maxGB(std::uint64_t hostBytes)
{
    const std::uint64_t h = hostGB(hostBytes);
    if (h <= 4)
        return minGB;
    return static_cast<int>(std::min<std::uint64_t>(h - 2, std::numeric_limits<int>::max()));
}

int MemorySettings::storedGB(const platform::Preferences& defaults, std::uint64_t hostBytes)
{
    const qint64 v = storedInteger(defaults).value_or(defaultGB);
    const qint64 upper = maxGB(hostBytes);
    return static_cast<int>(std::min(upper, std::max<qint64>(v, minGB)));
}

std::uint64_t MemorySettings::bytes(int gb)
{
    return static_cast<std::uint64_t>(std::max(gb, 0)) * bytesPerGB;
}

} // namespace hosting
