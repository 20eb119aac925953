// The Runners' Backup and Live App switches: kept in the preferences across a relaunch, read
// strictly, and reported to their callbacks after they are stored; and the pure rules that turn
// the guest's Live App report into what a Runner's row shows.

#include "account-model/LiveAppBackendTruthLogic.h"
#include "account-model/ProtectionModel.h"
#include "platform/Preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Change = std::pair<QString, bool>;

// The model as a relaunch finds it: preferences read again from their file.
struct Launch {
    explicit Launch(const QString& file)
        : preferences(file)
        , model(preferences)
    {
        model.setOnLiveAppChange([this](const QString& id, bool on) {
            liveAppChanges.append({id, on});
            // The change is kept before anyone hears of it.
            storedWhenTold.append(storedValue());
        });
        model.setOnBackupChange([this](const QString& id, bool on) {
            backupChanges.append({id, on});
        });
        model.setOnBackedUpRunnerRemoved(
            [this](const QString& id) { removedFromBackup.append(id); });
    }
    QJsonObject storedValue() const
    {
        const std::optional<QByteArray> bytes = preferences.bytes(StoredProtectionModel::key);
        return bytes ? QJsonDocument::fromJson(*bytes).object() : QJsonObject();
    }

    platform::Preferences preferences;
    StoredProtectionModel model;
    QList<Change> liveAppChanges;
    QList<Change> backupChanges;
    QStringList removedFromBackup;
    QList<QJsonObject> storedWhenTold;
};

QJsonObject entry(bool backup, bool liveApp)
{
    return {{u"backup"_qs, backup}, {u"liveApp"_qs, liveApp}};
}

LiveAppSyncReport reportListing(const QString& id, bool ok, const QDateTime& lastSuccess,
                                bool enabled = true, bool running = true)
{
    LiveAppSyncReport report;
    report.enabled = enabled;
    report.running = running;
    report.intervalMs = 5000;
    LiveAppSyncStatus status;
    status.lastSuccessAt = lastSuccess.toString(Qt::ISODate);
    status.runners = QList<LiveAppSyncStatus::RunnerOutcome>{{id, ok, std::nullopt}};
    report.status = status;
    return report;
}

} // namespace

class TestProtectionModel final : public QObject {
    Q_OBJECT
private slots:
    void switchesSurviveARelaunchAndReportTheirChanges();
    void removingARunnerUpdatesTheLiveAppSetAtOnce();
    void removingARunnerTheBackupHoldsBacksUpAgain();
    void storedValueIsReadStrictly_data();
    void storedValueIsReadStrictly();
    void backendTruth();
};

void TestProtectionModel::switchesSurviveARelaunchAndReportTheirChanges()
{
    QTemporaryDir home;
    const QString file = home.filePath(u"prefs.json"_qs);
    {
        Launch first(file);
        QSignalSpy changed(&first.model, &ProtectionModel::stateChanged);
        first.model.setLiveApp(u"web"_qs, true);
        first.model.setBackup(u"api"_qs, true);
        first.model.setBackup(u"api"_qs, true);   // unchanged: nothing stored, nobody told
        first.model.setBackup(u"none"_qs, false); // off already: no entry made
        first.model.setLiveApp(u"web"_qs, false);
        QCOMPARE(first.liveAppChanges, (QList<Change>{{u"web"_qs, true}, {u"web"_qs, false}}));
        QCOMPARE(first.backupChanges, (QList<Change>{{u"api"_qs, true}}));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(first.storedWhenTold.first(), (QJsonObject{{u"web"_qs, entry(false, true)}}));
        first.model.setLiveApp(u"web"_qs, true);
    }
    // Another launch reads what the first one kept; an entry stays after its switches go off.
    Launch second(file);
    QCOMPARE(second.model.protection(u"web"_qs), (RunnerProtection{false, true}));
    QCOMPARE(second.model.protection(u"api"_qs), (RunnerProtection{true, false}));
    QCOMPARE(second.model.liveAppCell(u"web"_qs), LiveAppCell::on);
    QCOMPARE(second.model.liveAppCell(u"other"_qs), LiveAppCell::off);
    QVERIFY(second.model.anyLiveAppOn());
    QVERIFY(second.liveAppChanges.isEmpty()); // loading tells nobody
    second.model.setLiveApp(u"web"_qs, false);
    QCOMPARE(second.storedValue(),
             (QJsonObject{{u"web"_qs, entry(false, false)}, {u"api"_qs, entry(true, false)}}));
    QVERIFY(!second.model.anyLiveAppOn());
}

void TestProtectionModel::removingARunnerUpdatesTheLiveAppSetAtOnce()
{
    QTemporaryDir home;
    Launch launch(home.filePath(u"prefs.json"_qs));
    launch.model.setLiveApp(u"a"_qs, true);
    launch.model.setLiveApp(u"b"_qs, true);
    launch.model.setBackup(u"c"_qs, true);
    launch.liveAppChanges.clear();

    // "a" goes while "b" stays on: told all the same, so the Runners handed to Live App lose it.
    launch.model.remove(u"a"_qs);
    QCOMPARE(launch.liveAppChanges, (QList<Change>{{u"a"_qs, false}}));
    QVERIFY(launch.model.anyLiveAppOn());
    QVERIFY(!launch.storedValue().contains(u"a"_qs));
    launch.model.remove(u"b"_qs);
    QCOMPARE(launch.liveAppChanges.last(), (Change{u"b"_qs, false}));
    QVERIFY(!launch.model.anyLiveAppOn());
    // A Runner without Live App, or without an entry: nobody is told, nothing is stored.
    launch.model.remove(u"c"_qs);
    const QJsonObject stored = launch.storedValue();
    launch.model.remove(u"missing"_qs);
    QCOMPARE(launch.liveAppChanges.size(), 2);
    QVERIFY(launch.backupChanges.size() == 1); // the set-up's own
    QCOMPARE(launch.storedValue(), stored);
    QCOMPARE(stored, QJsonObject());
}

void TestProtectionModel::removingARunnerTheBackupHoldsBacksUpAgain()
{
    QTemporaryDir home;
    Launch launch(home.filePath(u"prefs.json"_qs));
    // No Runner backed up: a removal concerns no backup.
    launch.model.setLiveApp(u"web"_qs, true);
    launch.model.remove(u"web"_qs);
    launch.model.remove(u"never-switched"_qs);
    QVERIFY(launch.removedFromBackup.isEmpty());

    // The fleet's backup holds every Runner while any has Backup on: the removed one's own, or
    // another's (also for a Runner that never had a switch changed).
    launch.model.setBackup(u"a"_qs, true);
    launch.model.setBackup(u"b"_qs, true);
    launch.model.remove(u"a"_qs);
    launch.model.remove(u"never-switched"_qs);
    QCOMPARE(launch.removedFromBackup, (QStringList{u"a"_qs, u"never-switched"_qs}));
    // The last one backed up goes: its backup must lose it too.
    launch.model.remove(u"b"_qs);
    QCOMPARE(launch.removedFromBackup.last(), u"b"_qs);
    QVERIFY(!launch.model.anyBackupOn());
    launch.model.remove(u"c"_qs);
    QCOMPARE(launch.removedFromBackup.size(), 3);
    // Not a switch change.
    QCOMPARE(launch.backupChanges, (QList<Change>{{u"a"_qs, true}, {u"b"_qs, true}}));
}

void TestProtectionModel::storedValueIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("webLiveApp"); // what "web" reads as
    QTest::addColumn<bool>("webBackup");
    QTest::newRow("both keys") << QByteArray(R"({"web":{"backup":true,"liveApp":true}})") << true
                               << true;
    QTest::newRow("missing and null read as off")
        << QByteArray(R"({"web":{"liveApp":true,"backup":null}})") << true << false;
    QTest::newRow("a switch of another type: all off")
        << QByteArray(R"({"web":{"liveApp":true},"api":{"backup":"yes"}})") << false << false;
    QTest::newRow("not an object") << QByteArray(R"(["web"])") << false << false;
    QTest::newRow("not JSON") << QByteArray("{web") << false << false;
}

void TestProtectionModel::storedValueIsReadStrictly()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, webLiveApp);
    QFETCH(bool, webBackup);
    QTemporaryDir home;
    const QString file = home.filePath(u"prefs.json"_qs);
    {
        platform::Preferences preferences(file);
        preferences.setBytes(StoredProtectionModel::key, stored);
    }
    Launch launch(file);
    QCOMPARE(launch.model.protection(u"web"_qs), (RunnerProtection{webBackup, webLiveApp}));
    // An unreadable value stays as it was until the next change replaces it.
    QCOMPARE(launch.preferences.bytes(StoredProtectionModel::key), std::optional(stored));
    launch.model.setBackup(u"new"_qs, true);
    QCOMPARE(launch.storedValue().value(u"new"_qs).toObject(), entry(true, false));
}

void TestProtectionModel::backendTruth()
{
    using namespace LiveAppBackendTruthLogic;
    using Tint = LiveAppSyncPresentation::StatusTint;
    const QDateTime now = QDateTime::fromString(u"2026-12-18T06:00:00Z"_qs, Qt::ISODate);
    const auto fresh = reportListing(u"web"_qs, true, now.addSecs(-10));
    const auto stale = reportListing(u"web"_qs, true, now.addSecs(-16)); // 3 × 5 s ago and more
    const auto failed = reportListing(u"web"_qs, false, now.addSecs(-1));
    const auto disabled = reportListing(u"web"_qs, true, now.addSecs(-1), false);
    const auto paused = reportListing(u"web"_qs, true, now.addSecs(-1), true, false);

    QCOMPARE(ledState(u"web"_qs, true, disabled, now), LEDState::settingUp);
    QCOMPARE(ledState(u"web"_qs, false, std::nullopt, now), LEDState::off);
    QCOMPARE(ledState(u"web"_qs, false, fresh, now), LEDState::active);
    QCOMPARE(ledState(u"web"_qs, true, stale, now), LEDState::error);
    QCOMPARE(ledState(u"other"_qs, false, fresh, now), LEDState::off);
    // The switch shows what the backend lists, even with the local switch already off.
    QVERIFY(switchOn(u"web"_qs, false, failed, now));
    QVERIFY(!switchOn(u"web"_qs, false, disabled, now));
    QCOMPARE(rowTint(u"web"_qs, fresh, now), Tint::fresh);
    QCOMPARE(rowTint(u"web"_qs, stale, now), Tint::stale);
    QCOMPARE(rowTint(u"web"_qs, failed, now), Tint::failed);
    QCOMPARE(rowTint(u"web"_qs, disabled, now), Tint::off);

    QCOMPARE(displayedOn(u"web"_qs, std::nullopt), std::nullopt);
    QCOMPARE(displayedOn(u"web"_qs, disabled), std::optional(false));
    QCOMPARE(displayedOn(u"web"_qs, paused), std::nullopt);
    QCOMPARE(displayedOn(u"web"_qs, failed), std::optional(true));
    QCOMPARE(displayedOn(u"other"_qs, fresh), std::optional(false));

    // Only `compute` asks for running replication; `ready` comes from the standby results.
    const QList<LiveAppStandbyTest> results{{u"web"_qs, true, 200, QString()}};
    QCOMPARE(compute(u"web"_qs, fresh, results, now), (LiveAppBackendTruth{true, true}));
    QCOMPARE(compute(u"web"_qs, paused, results, now), (LiveAppBackendTruth{true, false}));
    QCOMPARE(compute(u"web"_qs, stale, {}, now), LiveAppBackendTruth::unknown());

    QCOMPARE(LiveAppErrorDisplay::relevant(u"Live App enable failed: x"_qs),
             std::optional(u"Live App enable failed: x"_qs));
    QCOMPARE(LiveAppErrorDisplay::relevant(u"live app enable failed: x"_qs), std::nullopt);
    QCOMPARE(LiveAppErrorDisplay::relevant(std::nullopt), std::nullopt);
}

QTEST_GUILESS_MAIN(TestProtectionModel)
#include "tst_protectionmodel.moc"
