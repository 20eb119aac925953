#pragma once

#include "core/Clock.h"

namespace testsupport {

// A clock that moves only when told. Both times start at fixed values and advance together.
class ManualClock final : public core::Clock {
public:
    ManualClock();

    std::chrono::steady_clock::time_point monotonicNow() const override { return m_monotonic; }
    QDateTime wallNow() const override { return m_wall; }

    void advance(std::chrono::milliseconds by);
    void setWallNow(const QDateTime& now) { m_wall = now.toUTC(); }

private:
    std::chrono::steady_clock::time_point m_monotonic;
    QDateTime m_wall;
};

} // namespace testsupport
