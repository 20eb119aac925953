#pragma once

#include <QDateTime>

#include <chrono>

namespace core {

// What time it is. Code that measures intervals or stamps times takes a Clock so tests can
// drive time by hand (see tests/support/ManualClock.h).
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time: only for measuring intervals; never jumps when the user sets the clock.
    virtual std::chrono::steady_clock::time_point monotonicNow() const = 0;
    // Wall-clock time (UTC), for time stamps shown to people or written to files.
    virtual QDateTime wallNow() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonicNow() const override;
    QDateTime wallNow() const override;
};

} // namespace core
