#pragma once

// One row of an operation table: a signed-in public address "shop" on fresh stand-ins, the
// row's faults injected, one operation run, and its outcome compared with the row's.

#include "AccountStandIns.h"

#include <QJsonDocument>

#include <map>

namespace accountstandins {

using CloudFaults = QList<cloudsim::CloudSimulator::Fault>;
using GuestFaults = QList<guestsim::GuestSimulator::Fault>;
using Operation = std::function<QString(StandIns&, const VelmoraLink&)>;

inline QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

// Keeps an unset value apart from false: empty gives "none".
inline QString optionalBool(const std::optional<bool>& value)
{
    return value ? (*value ? QStringLiteral("true") : QStringLiteral("false"))
                 : QStringLiteral("none");
}

// Counts exact path matches in the guest's log. runOperationRow() clears that log just before the
// operation, so a call from inside one counts only its own requests.
inline int guestAsks(const StandIns& s, const QString& path)
{
    int count = 0;
    for (const auto& request : s.guest->requests())
        count += request.path == path ? 1 : 0;
    return count;
}

// The encrypted backup's side, recording the access it was given.
class RecordingBackup final : public VelmoraBackupDelegate {
public:
    QList<VelmoraBackupAccess> accesses;
    // Filled only by the two identity methods, so its indexes need not match accesses: a blueprint
    // backup followed by an identity backup leaves two accesses and one phrase.
    QStringList phrases;

    QCoro::Task<BackupRunResult> runBlueprintBackup(VelmoraBackupAccess access) override
    {
        accesses.append(access);
        co_return BackupRunResult{u"snap-1"_qs, 10, 2};
    }
    QCoro::Task<QStringList> restoreBlueprint(VelmoraBackupAccess access) override
    {
        accesses.append(access);
        co_return QStringList{u"blog"_qs};
    }
    QCoro::Task<> backUpIdentity(VelmoraBackupAccess access, QString phrase) override
    {
        accesses.append(access);
        phrases.append(phrase);
        co_return;
    }
    QCoro::Task<bool> recoverIdentity(VelmoraBackupAccess access, QString phrase) override
    {
        accesses.append(access);
        phrases.append(phrase);
        co_return true;
    }
};

// A standby tester that answers what it was asked.
inline LiveVelmoraService::StandbyTester echoingTester()
{
    return [](QUrl base, QString secret, QStringList ids,
              QString scope) -> QCoro::Task<QList<LiveAppStandbyTest>> {
        QList<LiveAppStandbyTest> results;
        // One passing result per id, in the order given. Its text joins base, secret and scope, so
        // a wrong argument shows up in the outcome.
        for (const QString& id : ids)
            results.append({id, true, 200,
                            base.toString() + u" secret " + secret + u" scope " + scope});
        co_return results;
    };
}

inline void addOperationColumns()
{
    // Names and types must match the QFETCH lines in runOperationRow().
    QTest::addColumn<QString>("operation");
    QTest::addColumn<CloudFaults>("cloudFaults");
    QTest::addColumn<GuestFaults>("guestFaults");
    QTest::addColumn<QString>("expected");
}

inline void runOperationRow(const std::map<QString, Operation>& operations)
{
    QFETCH(QString, operation);
    QFETCH(CloudFaults, cloudFaults);
    QFETCH(GuestFaults, guestFaults);
    QFETCH(QString, expected);
    StandIns s;
    s.environment.standbyTester = echoingTester();
    s.environment.backup = std::make_shared<RecordingBackup>();
    QVERIFY(s.start());
    const VelmoraLink link = s.signIn(u"shop"_qs);
    // Faults go in after the sign-in, so they hit the operation and not its setup.
    for (const auto& fault : cloudFaults)
        s.cloud.addFault(fault);
    for (const auto& fault : guestFaults)
        s.guest->addFault(fault);
    // Drops the requests of start and sign-in, so the secret check at the end covers the
    // operation's own.
    s.cloud.clearRequests();
    s.guest->clearRequests();
    const QString outcome = outcomeOf([&] { return operations.at(operation)(s, link); });
    // An expected text ending in this phrase is compared as a prefix and the rest of the message
    // is ignored. Other rows must match in full.
    if (expected.endsWith(u"Could not reach Velmora: "))
        QCOMPARE(outcome.left(expected.size()), expected);
    else
        QCOMPARE(outcome, expected);
    // The sidecar's secret never went to the account service.
    for (const auto& request : s.cloud.requests())
        QVERIFY(!request.body.contains("sidecar-secret"));
}

} // namespace accountstandins
