#pragma once

// Lets one source-folder sync per Runner run at a time: two mirrors of one Runner folder would
// share its marker and set aside each other's entries. A sync that finds its Runner busy waits
// for its turn; turns are handed over in the order of arrival. Used on one thread.

#include "core/ResumeLatch.h"

#include <QCoroTask>
#include <QString>

#include <deque>
#include <map>

class VibeSyncGate final {
public:
    // Completes when the caller holds the Runner's turn. Every completed enter() must be
    // followed by exactly one leave() for the same id.
    QCoro::Task<> enter(QString bucketId);
    // Ends the caller's turn and hands it to the longest-waiting caller, if any.
    void leave(const QString& bucketId);

    bool isBusy(const QString& bucketId) const { return m_lanes.count(bucketId) != 0; }
    // Callers waiting for their turn (not counting the one holding it).
    int waitingCount(const QString& bucketId) const;

private:
    struct Lane {
        std::deque<core::detail::ResumeLatch*> waiting;
    };
    std::map<QString, Lane> m_lanes; // an entry exists while someone holds the turn
};
