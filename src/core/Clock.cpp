/*
 * Reads real time for Clock: the steady clock for intervals, UTC for stamps.
 */
#include "Clock.h"

namespace core {

std::chrono::steady_clock::time_point SystemClock::monotonicNow() const
{
    return std::chrono::steady_clock::now();
}

QDateTime SystemClock::wallNow() const
{
    return QDateTime::currentDateTimeUtc();
}

} // namespace core
