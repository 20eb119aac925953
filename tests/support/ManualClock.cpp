/*
 * Each advance adds one step to both times, so a gap made by setWallNow stays.
 */
#include "ManualClock.h"

namespace testsupport {

ManualClock::ManualClock()
    : m_monotonic(std::chrono::hours(1000))
    , m_wall(QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC))
{
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_monotonic += by;
    m_wall = m_wall.addMSecs(by.count());
}

} // namespace testsupport
