// The retried steps of a template install, on injected probes and virtual time, and the rules
// next to them.

#include "library/TemplateDeployWaits.h"
#include "support/ManualSleeper.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <deque>

using namespace std::chrono_literals;
using TemplateDeploy::DockerProvisioningOutcome;

// QTest looks up column types through the meta-type system; the optional and list types declared
// here are the ones the data tables below hold or are built from.
Q_DECLARE_METATYPE(DockerProvisioningOutcome)
Q_DECLARE_METATYPE(QList<qint64>)
Q_DECLARE_METATYPE(std::optional<QList<qint64>>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(QList<std::optional<QByteArray>>)
Q_DECLARE_METATYPE(std::optional<DockerRuntimeStatus>)
Q_DECLARE_METATYPE(QList<std::optional<DockerRuntimeStatus>>)

namespace {

// Every injected pause in these tests sleeps exactly this long, because pausesTaken() divides the
// elapsed time by it. A test that slept another length would get a wrong count.
constexpr auto kPause = 2s;

// A configuration file as the retried steps see it: scripted reads and writes, counted.
struct ScriptedFile {
    // Must hold at least one entry before the first read, since front() on an empty deque is
    // undefined. A nullopt entry plays a read that failed.
    std::deque<std::optional<QByteArray>> reads; // the last one repeats
    // Needs at least one entry before the first write, for the same reason as reads.
    std::deque<bool> writes;                     // the last one repeats
    int readCount = 0;
    QList<QByteArray> written;

    // The callable captures this, so the ScriptedFile must outlive the step that uses it. The
    // tests keep it as a local and run the step to its end with waitFor.
    TemplateDeploy::ReadConfig reader()
    {
        return [this] {
            ++readCount;
            std::optional<QByteArray> next = reads.front();
            // Keeping the final entry is what makes it repeat: after nullopt, nullopt, object, the
            // third read and all later ones return object.
            if (reads.size() > 1)
                reads.pop_front();
            return next;
        };
    }
    // The bytes are recorded before the outcome is decided, so written also holds the writes that
    // are reported as failed, and its size counts write attempts.
    TemplateDeploy::WriteConfig writer()
    {
        return [this](const QByteArray& bytes) {
            written.append(bytes);
            const bool ok = writes.front();
            if (writes.size() > 1)
                writes.pop_front();
            return ok;
        };
    }
};

// Only the host port number matters to the tests; the protocol and the container port are fixed
// fillers.
RunnerReservedPort port(qint64 number)
{
    RunnerReservedPort reserved;
    reserved.port = number;
    reserved.protocolName = QStringLiteral("tcp");
    reserved.containerPort = 8080;
    return reserved;
}

std::optional<DockerRuntimeStatus> status(bool installed, const QString& state,
                                          std::optional<QString> error = std::nullopt)
{
    return DockerRuntimeStatus{installed, state, std::move(error)};
}

// Works from virtual time, so nothing really waits: two pauses of 2s give 4s elapsed, and 4s / 2s
// is 2. Dividing two durations yields a plain count.
int pausesTaken(const testsupport::ManualSleeper& sleeper)
{
    return int(sleeper.elapsed() / kPause);
}

} // namespace

// Each retried step runs to its end on a sleeper that advances by itself, then is checked on its
// result, its number of tries and its number of pauses. The pause counts pin down that a pause
// falls only between attempts: three failed attempts take two pauses, not three.
class TestTemplateDeployWaits : public QObject {
    Q_OBJECT
private slots:
    void appendReservedPort_data();
    void appendReservedPort();
    void appendedPortJoinsTheList();
    void dockerProvisioning_data();
    void dockerProvisioning();
    void composeVisible_data();
    void composeVisible();
    void persistReservedPorts();
    void persistDoesNotWriteAFailedMerge();
    void reservationOffsets_data();
    void reservationOffsets();
    void effectiveReadyCheck();
};

void TestTemplateDeployWaits::appendReservedPort_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QList<std::optional<QByteArray>>>("reads");
    QTest::addColumn<QList<bool>>("writes");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("readCount");
    QTest::addColumn<int>("writeCount");
    QTest::addColumn<int>("pauses");
    using R = QList<std::optional<QByteArray>>;
    const std::optional<QByteArray> object = QByteArray("{}");
    // With zero attempts the step fails without touching the file, even though both the read and
    // the write would have succeeded.
    QTest::newRow("no attempts") << 0 << R{object} << QList<bool>{true} << false << 0 << 0 << 0;
    // A failed read uses up an attempt and skips the write, so three reads lead to one write.
    QTest::newRow("unreadable twice, then written")
        << 3 << R{std::nullopt, std::nullopt, object} << QList<bool>{true} << true << 3 << 1 << 2;
    // A failed write goes back to a fresh read instead of resending the old bytes, hence three
    // reads for three writes.
    QTest::newRow("writes always fail")
        << 3 << R{object} << QList<bool>{false} << false << 3 << 3 << 2;
    // The text [1] parses as JSON but is an array. It is retried like a failed read, and the
    // file's content is left alone.
    QTest::newRow("not an object is never written over")
        << 3 << R{QByteArray("[1]")} << QList<bool>{true} << false << 3 << 0 << 2;
}

void TestTemplateDeployWaits::appendReservedPort()
{
    QFETCH(int, attempts);
    QFETCH(QList<std::optional<QByteArray>>, reads);
    QFETCH(QList<bool>, writes);
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    ScriptedFile file;
    file.reads.assign(reads.begin(), reads.end());
    file.writes.assign(writes.begin(), writes.end());
    const bool result = testsupport::waitFor(TemplateDeploy::appendReservedPort(
        port(40000), attempts, file.reader(), file.writer(),
        [&sleeper] { return sleeper.sleep(kPause); }));
    // QTEST compares with the named column of the current data row, so these names must match
    // those given to addColumn.
    QTEST(result, "result");
    QTEST(file.readCount, "readCount");
    QTEST(int(file.written.size()), "writeCount");
    QTEST(pausesTaken(sleeper), "pauses");
}

// Appending must keep what the file already holds: the unrelated name key survives, and the old
// reservation stays in front of the new one.
void TestTemplateDeployWaits::appendedPortJoinsTheList()
{
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    ScriptedFile file;
    // The line break inside the raw string lands between a key's colon and its value, where JSON
    // allows white space.
    file.reads = {QByteArray(R"({"name": "shop", "reservedPorts": [{"port": 1, "protocolName":
                  "udp", "containerPort": 2}]})")};
    file.writes = {true};
    QVERIFY(testsupport::waitFor(TemplateDeploy::appendReservedPort(
        port(40000), 1, file.reader(), file.writer(), [&sleeper] { return sleeper.sleep(kPause); })));
    const QJsonObject written = QJsonDocument::fromJson(file.written.constFirst()).object();
    QCOMPARE(written.value(u"name").toString(), u"shop"_qs);
    const QJsonArray ports = written.value(u"reservedPorts").toArray();
    QCOMPARE(ports.size(), 2);
    // Index 1 is the appended entry; index 0 is the one with port 1 that was read from the file.
    QCOMPARE(ports.at(1).toObject().value(u"port").toInteger(), 40000);
}

void TestTemplateDeployWaits::dockerProvisioning_data()
{
    QTest::addColumn<int>("maxAttempts");
    QTest::addColumn<QList<std::optional<DockerRuntimeStatus>>>("statuses");
    QTest::addColumn<DockerProvisioningOutcome>("outcome");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("pauses");
    using S = QList<std::optional<DockerRuntimeStatus>>;
    // A settled answer ends the wait at once, so the first probe is the only one and no pause
    // follows.
    QTest::newRow("installed at once")
        << 3 << S{status(true, u"ready"_qs)} << DockerProvisioningOutcome::ready() << 1 << 0;
    // The failed state is final too: the wait stops after one probe, with two attempts unused, and
    // passes the guest's text on.
    QTest::newRow("failed with the guest's text")
        << 3 << S{status(false, u"failed"_qs, u"no space"_qs)}
        << DockerProvisioningOutcome::failed(u"no space"_qs) << 1 << 0;
    QTest::newRow("failed without text")
        << 3 << S{status(false, u"failed"_qs)} << DockerProvisioningOutcome::failed(std::nullopt)
        << 1 << 0;
    // The installed flag is decisive, whatever the state text says.
    QTest::newRow("installed wins over failed")
        << 3 << S{status(true, u"failed"_qs)} << DockerProvisioningOutcome::ready() << 1 << 0;
    // A probe without an answer counts as an attempt and is retried, not treated as a failure:
    // three probes, two pauses, then timed out.
    QTest::newRow("no answer") << 3 << S{std::nullopt} << DockerProvisioningOutcome::timedOut()
                               << 3 << 2;
    QTest::newRow("still installing") << 3 << S{status(false, u"installing"_qs)}
                                      << DockerProvisioningOutcome::timedOut() << 3 << 2;
    // Missing answers and unfinished installs can be mixed; the wait ends at the third probe
    // although five are allowed.
    QTest::newRow("ready on the third probe")
        << 5 << S{std::nullopt, status(false, u"installing"_qs), status(true, u"ready"_qs)}
        << DockerProvisioningOutcome::ready() << 3 << 2;
    // The status would be ready, but with no attempts it is never asked for, so the outcome is a
    // timeout.
    QTest::newRow("no attempts") << 0 << S{status(true, u"ready"_qs)}
                                 << DockerProvisioningOutcome::timedOut() << 0 << 0;
}

void TestTemplateDeployWaits::dockerProvisioning()
{
    QFETCH(int, maxAttempts);
    QFETCH(QList<std::optional<DockerRuntimeStatus>>, statuses);
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    int probes = 0;
    auto probe = [&]() -> QCoro::Task<std::optional<DockerRuntimeStatus>> {
        // Clamping makes the last status repeat: with one status and three probes the index is 0
        // each time. Each row therefore needs at least one status, or the index would be -1.
        const int index = std::min(probes, int(statuses.size()) - 1);
        ++probes;
        co_return statuses.at(index);
    };
    const DockerProvisioningOutcome outcome = testsupport::waitFor(
        TemplateDeploy::waitForDockerProvisioning(maxAttempts, probe,
                                                  [&sleeper] { return sleeper.sleep(kPause); }));
    QTEST(outcome, "outcome");
    QTEST(probes, "probes");
    QTEST(pausesTaken(sleeper), "pauses");
}

void TestTemplateDeployWaits::composeVisible_data()
{
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("visibleFrom"); // the first check that sees the file; 0: never
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("checks");
    QTest::addColumn<int>("pauses");
    QTest::newRow("one failing attempt") << 1 << 0 << false << 1 << 0;
    // Checks one and two see nothing and the third succeeds, which ends the wait with two attempts
    // left and two pauses taken.
    QTest::newRow("third of five") << 5 << 3 << true << 3 << 2;
    QTest::newRow("never") << 4 << 0 << false << 4 << 3;
    // The file would be visible from the first check, yet zero attempts means no check and a false
    // result.
    QTest::newRow("no attempts") << 0 << 1 << false << 0 << 0;
}

void TestTemplateDeployWaits::composeVisible()
{
    QFETCH(int, attempts);
    QFETCH(int, visibleFrom);
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    int checks = 0;
    auto check = [&]() -> QCoro::Task<bool> {
        ++checks;
        // checks is already incremented here, so it counts from 1, and visibleFrom = 3 turns true
        // on the third call.
        co_return visibleFrom > 0 && checks >= visibleFrom;
    };
    const bool result = testsupport::waitFor(TemplateDeploy::waitForComposeVisibleToGuest(
        attempts, check, [&sleeper] { return sleeper.sleep(kPause); }));
    QTEST(result, "result");
    QTEST(checks, "checks");
    QTEST(pausesTaken(sleeper), "pauses");
}

void TestTemplateDeployWaits::persistReservedPorts()
{
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    ScriptedFile file;
    file.reads = {QByteArray(R"({"type": "static", "runtime": {"mail": {"enabled": true}}})")};
    // The first write is refused and the second accepted, which forces one retry after one pause.
    file.writes = {false, true};
    TemplateDeploy::PersistedSettings settings;
    settings.ports = {port(40000)};
    settings.extraPorts = 2;
    settings.testCommands = {TestCommand{u"Home"_qs, u"curl {{PUBLIC_URL}}"_qs, {}, {}}};
    QVERIFY(testsupport::waitFor(TemplateDeploy::persistReservedPorts(
        settings, 3, file.reader(), file.writer(), [&sleeper] { return sleeper.sleep(kPause); })));
    QCOMPARE(file.written.size(), 2);
    QCOMPARE(pausesTaken(sleeper), 1);
    // The last recorded write is the accepted one; the first was refused.
    const QJsonObject written = QJsonDocument::fromJson(file.written.constLast()).object();
    QCOMPARE(written.value(u"type").toString(), u"static"_qs);
    const QJsonObject runtime = written.value(u"runtime").toObject();
    // extraPorts goes into the runtime object, next to the mail entry that was there before.
    QCOMPARE(runtime.value(u"extraPorts").toInteger(), 2);
    // Mail is left as the file had it: the merge is told mail is off, which adds nothing.
    QCOMPARE(runtime.value(u"mail").toObject().value(u"enabled").toBool(), true);
    // The file had no such key, and the merge must not add one for a setting that was not given.
    QVERIFY(!written.contains(u"requestFields"));
    QCOMPARE(written.value(u"reservedPorts").toArray().size(), 1);
    QCOMPARE(written.value(u"testCommands").toArray().size(), 1);
}

// When the file can't be read there is nothing to merge into, so no write may happen, even though
// a write would have succeeded here. Two attempts give two reads and one pause.
void TestTemplateDeployWaits::persistDoesNotWriteAFailedMerge()
{
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    ScriptedFile file;
    file.reads = {std::nullopt};
    file.writes = {true};
    QVERIFY(!testsupport::waitFor(TemplateDeploy::persistReservedPorts(
        {}, 2, file.reader(), file.writer(), [&sleeper] { return sleeper.sleep(kPause); })));
    QCOMPARE(file.readCount, 2);
    QVERIFY(file.written.isEmpty());
    QCOMPARE(pausesTaken(sleeper), 1);
}

void TestTemplateDeployWaits::reservationOffsets_data()
{
    QTest::addColumn<std::optional<QList<qint64>>>("external");
    QTest::addColumn<qint64>("extraPorts");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QList<qint64>>("offsets");
    using E = std::optional<QList<qint64>>;
    // A list of external ports decides the offsets by itself, in ascending order: 3, 1 becomes 1,
    // 3. The next row shows that the tick makes no difference then.
    QTest::newRow("external, ticked") << E(QList<qint64>{3, 1}) << qint64(0) << true
                                      << QList<qint64>{1, 3};
    QTest::newRow("external, not ticked") << E(QList<qint64>{3, 1}) << qint64(0) << false
                                          << QList<qint64>{1, 3};
    QTest::newRow("none, not ticked") << E() << qint64(2) << false << QList<qint64>{};
    // An empty external list behaves like a missing one, so without the tick nothing is reserved
    // despite two extra ports.
    QTest::newRow("empty, not ticked") << E(QList<qint64>{}) << qint64(2) << false
                                       << QList<qint64>{};
    // The offsets run from 0 up to and including extraPorts, so two extra ports reserve three.
    QTest::newRow("two extra, ticked") << E() << qint64(2) << true << QList<qint64>{0, 1, 2};
    QTest::newRow("no extra, ticked") << E() << qint64(0) << true << QList<qint64>{0};
    // Counting from 0 up to -1 covers nothing, so even offset 0 is left out.
    QTest::newRow("negative, ticked") << E() << qint64(-1) << true << QList<qint64>{};
}

void TestTemplateDeployWaits::reservationOffsets()
{
    QFETCH(std::optional<QList<qint64>>, external);
    QFETCH(qint64, extraPorts);
    QFETCH(bool, ticked);
    DeployTemplate t;
    t.id = QStringLiteral("x");
    t.externalPorts = external;
    t.extraPorts = extraPorts;
    QTEST(TemplateDeploy::reservationOffsets(t, ticked), "offsets");
}

void TestTemplateDeployWaits::effectiveReadyCheck()
{
    DeployTemplate ghost;
    // The capital letter is deliberate test input: the fallback is found for this spelling as
    // well.
    ghost.id = QStringLiteral("Ghost");
    const auto fallback = TemplateDeploy::effectiveReadyCheck(ghost);
    QVERIFY(fallback);
    QCOMPARE(fallback->path, u"/"_qs);
    QCOMPARE(fallback->attempts, 180);
    // The fallback sets just a path and an attempt count; the optional conditions stay unset.
    QVERIFY(!fallback->expectStatus && !fallback->expectString && !fallback->protocol &&
            !fallback->portOffset);

    // A check that the template brings itself replaces the fallback entirely.
    TemplateReadyCheck own;
    own.path = QStringLiteral("/ghost/");
    ghost.id = QStringLiteral("ghost");
    ghost.readyCheck = own;
    QCOMPARE(TemplateDeploy::effectiveReadyCheck(ghost), own);

    // The fallback belongs to particular ids. A template without its own check and without a
    // fallback gets none.
    DeployTemplate wordpress;
    wordpress.id = QStringLiteral("wordpress");
    QVERIFY(!TemplateDeploy::effectiveReadyCheck(wordpress));
}

QTEST_GUILESS_MAIN(TestTemplateDeployWaits)
#include "tst_templatedeploywaits.moc"
