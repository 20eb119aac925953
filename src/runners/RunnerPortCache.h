#pragma once

// The Runner model's two port caches: the guest's HTTP probes of each Runner and the reserved
// public ports kept in each Runner's configuration file. Setting or removing one Runner's entry
// notifies, except an HTTP probe answer equal to the one kept; a pass over the configuration
// files notifies once. Lives on the GUI thread, owned by the Runner model.

#include "RunnerCalls.h"

#include "guest-api/BucketRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>

namespace storage {
class RunnerDataFolder;
}

class RunnerPortCache final : public QObject {
    Q_OBJECT
public:
    using ReservedPortsMap = QMap<QString, QList<RunnerReservedPort>>; // by Runner id
    using HttpPortsMap = QMap<QString, QList<HttpPortProbe>>;          // by Runner id

    // `calls` and `dataFolder` are not owned and must outlive the cache.
    RunnerPortCache(const RunnerCalls& calls, const storage::RunnerDataFolder& dataFolder);

    const ReservedPortsMap& reservedPortsByBucket() const { return m_reservedPortsByBucket; }
    const HttpPortsMap& httpPortsByBucket() const { return m_httpPortsByBucket; }

    static constexpr int httpProbesAtOnce = 8;
    static constexpr std::chrono::milliseconds httpProbeBudget{15'000};

    // One probe request per Runner, at most httpProbesAtOnce at a time, in the list's order;
    // no probe starts once httpProbeBudget has passed since the first. A failed probe keeps
    // the entry.
    QCoro::Task<> refreshHttpPorts(QList<BucketSummary> runners);
    // Reads every Runner's configuration file in the data folder shared with the guest; a
    // file that cannot be read or decoded gives an empty list, an id that cannot name a folder
    // goes to lastError.
    void refreshReservedPorts(const QList<BucketSummary>& runners);
    // One Runner's reserved public ports as its configuration file lists them; empty when the
    // file cannot be read or decoded, or the id cannot name a folder.
    QList<RunnerReservedPort> reservedPortsInConfig(const QString& bucketId) const;

    void setReservedPorts(QList<RunnerReservedPort> ports, const QString& bucketId);
    // A new reservation joins the Runner's entry; an unsaved one is kept through later reads of
    // the file until the file lists it (AppModel::addReservedPort).
    void addReservedPort(const RunnerReservedPort& port, const QString& bucketId, bool saved);
    // Drops both entries of a Runner.
    void remove(const QString& bucketId);

signals:
    void reservedPortsByBucketChanged();
    void httpPortsByBucketChanged();

private:
    void setHttpPorts(const QString& bucketId, QList<HttpPortProbe> probes);

    const RunnerCalls& m_calls;
    const storage::RunnerDataFolder& m_dataFolder;
    ReservedPortsMap m_reservedPortsByBucket;
    // Reservations the account holds that the Runner's file could not take.
    ReservedPortsMap m_unsavedByBucket;
    HttpPortsMap m_httpPortsByBucket;
};
