#pragma once

#include <QList>
#include <QString>

// One Runner handed to Live App staging, failback and the failback-pending flag.
struct LiveAppRunner {
    QString bucketId; // the Runner's id
    qint64 port = 0;  // the Runner's (first) port
    QString type;     // the Runner's type ("static" when it has none)

    bool operator==(const LiveAppRunner&) const = default;
};

using LiveAppRunners = QList<LiveAppRunner>;
