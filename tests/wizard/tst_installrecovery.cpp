// Template installs that a killed process left unfinished are undone at the next start: a table
// of the points an install can be killed at, each replayed against the guest simulator and the
// install journal as the install leaves them, then undone over the real Runner model.

#include "WizardFixture.h"

#include "platform/Preferences.h"
#include "templates/TemplateInstallJournal.h"
#include "wizard/InstallRecovery.h"

#include <QTemporaryDir>
#include <QTest>

using simtest::awaitTask;
using wizardtest::WizardFixture;

namespace {

RunnerReservedPort publicPort(qint64 port, qint64 containerPort)
{
    return {port, QStringLiteral("tcp"), containerPort, std::nullopt, QStringLiteral("Web")};
}

struct RecoveryFixture : WizardFixture {
    RecoveryFixture()
        : scratch(testsupport::scratchRoot() + QStringLiteral("/recovery-XXXXXX"))
        , preferences(scratch.path() + QStringLiteral("/preferences.json"))
    {
        model->setReservedPortsReleaser([this](QList<RunnerReservedPort> ports) -> QCoro::Task<> {
            released.append(ports);
            co_return;
        });
    }

    // What the guest lists now.
    QStringList runnerIds()
    {
        awaitTask(model->refresh());
        QStringList ids;
        for (const BucketSummary& runner : model->buckets())
            ids.append(runner.id);
        return ids;
    }

    QString createOnGuest(const QString& name)
    {
        return awaitTask(guest.client->createBucket(QStringLiteral("local"), name,
                                                    QStringLiteral("docker"), QString()))
            .bucket.id;
    }

    QString folderOf(const QString& id) const
    {
        return guest.dataFolder() + QStringLiteral("/buckets/") + id;
    }

    QStringList undo(bool canRelease)
    {
        awaitTask(model->refresh());
        return awaitTask(wizard::undoInterruptedInstalls(
            *model, preferences, TemplateInstallJournal::load(preferences).keys(), canRelease));
    }

    QTemporaryDir scratch;
    platform::Preferences preferences;
    QList<RunnerReservedPort> released;
};

// The steps of an install, in its order, as far as the journal and the guest see them.
enum Step { begun, made, recorded, firstPort, secondPort, files, ended };

} // namespace

class TestInstallRecovery final : public QObject {
    Q_OBJECT
private slots:
    void killedAtEveryStep_data();
    void killedAtEveryStep();
    void portsWaitForTheAccount();
};

void TestInstallRecovery::killedAtEveryStep_data()
{
    QTest::addColumn<int>("killedAfter");
    QTest::addColumn<bool>("runnerGoneMeanwhile"); // deleted on the guest before the restart
    QTest::addColumn<bool>("runnerStays");
    QTest::addColumn<int>("portsReleased");
    QTest::newRow("journal begun, nothing asked yet") << int(begun) << false << false << 0;
    QTest::newRow("Runner made, the reply lost") << int(made) << false << false << 0;
    QTest::newRow("Runner recorded") << int(recorded) << false << false << 0;
    QTest::newRow("while reserving: one port given") << int(firstPort) << false << false << 1;
    QTest::newRow("every port reserved") << int(secondPort) << false << false << 2;
    QTest::newRow("files written") << int(files) << false << false << 2;
    QTest::newRow("Runner gone meanwhile: the ports still go back")
        << int(files) << true << false << 2;
    QTest::newRow("handed to its start: finished, kept") << int(ended) << false << true << 0;
}

void TestInstallRecovery::killedAtEveryStep()
{
    QFETCH(int, killedAfter);
    QFETCH(bool, runnerGoneMeanwhile);
    QFETCH(bool, runnerStays);
    QFETCH(int, portsReleased);
    RecoveryFixture f;
    // A Runner of the user's own, there before the install: never touched.
    const QString own = f.createOnGuest(QStringLiteral("mine"));
    const QStringList before = f.runnerIds();

    // The install, up to the kill.
    const QString key =
        TemplateInstallJournal::begin(QStringLiteral("webapp"), before, f.preferences);
    QString id;
    if (killedAfter >= made)
        id = f.createOnGuest(QStringLiteral("webapp"));
    if (killedAfter >= recorded)
        TemplateInstallJournal::setRunner(key, id, f.preferences);
    const QList<RunnerReservedPort> ports{publicPort(41001, 8100), publicPort(41002, 8101)};
    if (killedAfter >= firstPort)
        TemplateInstallJournal::addReservation(key, ports[0], f.preferences);
    if (killedAfter >= secondPort)
        TemplateInstallJournal::addReservation(key, ports[1], f.preferences);
    if (killedAfter >= files)
        wizardtest::writeFile(f.folderOf(id) + QStringLiteral("/docker-compose.yml"),
                              "services: {}\n");
    if (killedAfter >= ended)
        TemplateInstallJournal::end(key, f.preferences);
    if (runnerGoneMeanwhile)
        awaitTask(f.guest.client->deleteBucket(QStringLiteral("local"), id));

    // The next start.
    QVERIFY(f.undo(true).isEmpty());
    const QStringList after = f.runnerIds();
    QVERIFY(after.contains(own));
    QCOMPARE(after.contains(QStringLiteral("webapp")) || (!id.isEmpty() && after.contains(id)),
             runnerStays);
    QCOMPARE(f.released, ports.mid(0, portsReleased));
    QVERIFY(TemplateInstallJournal::load(f.preferences).isEmpty());
    // Undone once: a second start finds nothing more to do.
    QVERIFY(f.undo(true).isEmpty());
    QCOMPARE(f.released.size(), portsReleased);
}

void TestInstallRecovery::portsWaitForTheAccount()
{
    RecoveryFixture f;
    const QString key =
        TemplateInstallJournal::begin(QStringLiteral("webapp"), f.runnerIds(), f.preferences);
    const QString id = f.createOnGuest(QStringLiteral("webapp"));
    TemplateInstallJournal::setRunner(key, id, f.preferences);
    TemplateInstallJournal::addReservation(key, publicPort(41001, 8100), f.preferences);

    // No account to give the port back to yet: the Runner and the entry wait.
    QCOMPARE(f.undo(false), QStringList{key});
    QVERIFY(f.runnerIds().contains(id));
    QVERIFY(f.released.isEmpty());
    // Signed in: both go.
    QVERIFY(f.undo(true).isEmpty());
    QVERIFY(!f.runnerIds().contains(id));
    QCOMPARE(f.released, QList<RunnerReservedPort>{publicPort(41001, 8100)});
}

QTEST_GUILESS_MAIN(TestInstallRecovery)
#include "tst_installrecovery.moc"
