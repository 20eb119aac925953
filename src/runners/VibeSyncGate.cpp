/*
 * Queues callers per id without blocking the thread: the first creates the lane and passes
 * straight through, later ones suspend on a latch.
 */
#include "VibeSyncGate.h"

QCoro::Task<> VibeSyncGate::enter(QString bucketId)
{
    const auto lane = m_lanes.find(bucketId);
    if (lane == m_lanes.end()) {
        m_lanes.emplace(bucketId, Lane());
        co_return;
    }
    // The latch lives in this suspended coroutine, so the queued pointer stays valid until the
    // turn arrives.
    core::detail::ResumeLatch latch;
    lane->second.waiting.push_back(&latch);
    // leave() keeps the lane and opens this latch: the turn passes straight to this caller.
    co_await latch;
}

void VibeSyncGate::leave(const QString& bucketId)
{
    const auto lane = m_lanes.find(bucketId);
    if (lane == m_lanes.end())
        return;
    if (lane->second.waiting.empty()) {
        m_lanes.erase(lane);
        return;
    }
    core::detail::ResumeLatch* next = lane->second.waiting.front();
    // Removed before opening, as the resumed caller's latch may end at once.
    lane->second.waiting.pop_front();
    next->open();
}

int VibeSyncGate::waitingCount(const QString& bucketId) const
{
    const auto lane = m_lanes.find(bucketId);
    return lane == m_lanes.end() ? 0 : int(lane->second.waiting.size());
}
