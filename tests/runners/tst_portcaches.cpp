// The HTTP port probes and reserved public ports the model caches per Runner.

#include "RunnerTestSupport.h"

#include "support/Files.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace runnertest;
using testsupport::writeFile;

namespace {

// Together with kUdp this is the expected parse of kTwoPorts, so a changed value there needs the
// same change here. This one fills all five fields.
const RunnerReservedPort kTcp{30001, QStringLiteral("tcp"), 8080, QStringLiteral("203.0.113.9"),
                              QStringLiteral("web")};
// The JSON for this port has no publicIp and no label, and both must come back as nullopt, not as
// empty strings.
const RunnerReservedPort kUdp{30002, QStringLiteral("udp"), 53, std::nullopt, std::nullopt};

// Both elements are well formed and their order matters: the tests compare against {kTcp, kUdp} as
// an ordered list.
const QByteArray kTwoPorts = R"({
    "type": "docker",
    "reservedPorts": [
        {"port": 30001, "protocolName": "tcp", "containerPort": 8080,
         "publicIp": "203.0.113.9", "label": "web"},
        {"port": 30002, "protocolName": "udp", "containerPort": 53}
    ]
})";

// Places the id in the path as it is, with no check, so it suits only the plain folder names the
// tests pass. For "web" the result is dataDir/buckets/web/.tovel/config.json.
QString configPath(const QString& dataDir, const QString& id)
{
    return dataDir + u"/buckets/" + id + u"/.tovel/config.json";
}

} // namespace

// Runs the model's two per-Runner port refreshes against a fake guest and a scratch data folder. A
// test first prepares probe replies or configuration files, then hands the model a Runner list
// with refreshWith, starts a refresh, and compares the cached lists, the change signals and the
// calls the guest received. The HTTP refresh is a task to be awaited and asks the guest, while the
// reserved-port refresh has finished when it returns and works from files.
class TestPortCaches final : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this before each test function and again before each data row, so rows share
    // neither model nor guest.
    void init();
    void cleanup();
    void httpProbesOneRunnerAfterAnother();
    void httpProbesRunAFewAtATime();
    void httpProbeFailuresKeepEntries();
    void noRunnersNoWork();
    void anUnchangedPassNotifiesNoMoreThanOnce();
    // QTest pairs a slot with its rows by the _data suffix, so the two names must change together.
    void reservedPortsFromFile_data();
    void reservedPortsFromFile();
    void reservedPortsFollowTheSharedDataFolder();
    void reservedPortsReadOnlyARegularFile_data();
    void reservedPortsReadOnlyARegularFile();
    void unsafeRunnerIdsAreRefused();
    void guestListIsTakenWithinBounds_data();
    void guestListIsTakenWithinBounds();

private:
    // Members are destroyed in reverse order, so the guest, declared first, is still there when
    // the model that was given a reference to it goes away.
    std::unique_ptr<FakeBucketService> guest;
    testsupport::SourceFolders sourceFolders; // outlives the model
    std::unique_ptr<AppModel> model;
    QString dataDir;
};

void TestPortCaches::init()
{
    // The old model must go before the next line destroys the guest it was built on. On the first
    // call both pointers are null and this does nothing.
    model.reset();
    guest = std::make_unique<FakeBucketService>();
    // The name comes from the test function, not from the data row, so all rows of one test use
    // the same folder.
    dataDir = testsupport::scratchRoot() + u"/shared-data-" +
              QString::fromUtf8(QTest::currentTestFunction());
    // Clears what an earlier row or an earlier run left. Without it the "missing file" row would
    // find the configuration written by the row before it.
    QDir(dataDir).removeRecursively();
    model = std::make_unique<AppModel>(*guest, sourceFolders.dataFolder(dataDir),
                                       sourceFolders.folders());
}

void TestPortCaches::cleanup()
{
    // Ends the model with its test, while the guest stays until the next init replaces it.
    model.reset();
}

void TestPortCaches::httpProbesOneRunnerAfterAnother()
{
    // "a" and "b" get different lists, so a reply stored under the wrong id would show. "c" gets
    // no reply at all and is expected to end with an empty list.
    const QList<HttpPortProbe> aProbes{{0, 3000, false}, {1, 3001, true}};
    const QList<HttpPortProbe> bProbes{{0, 4000, true}};
    guest->httpPortsReply[QStringLiteral("a")] = aProbes;
    guest->httpPortsReply[QStringLiteral("b")] = bProbes;
    refreshWith(*model, *guest,
                {runner(QStringLiteral("a"), QStringLiteral("stopped")),
                 runner(QStringLiteral("b"), QStringLiteral("running"), QStringLiteral("docker"),
                        QStringLiteral("team")),
                 runner(QStringLiteral("c"))});

    // The spy starts after the list is in, so it counts only what the probes change.
    QSignalSpy changed(model.get(), &AppModel::httpPortsByBucketChanged);
    awaitTask(model->refreshHttpPortsForVisibleBuckets());

    // In list order, the stopped Runner too, each with its own scope.
    QCOMPARE(guest->calls, (QList<FakeBucketService::Call>{call("httpPorts", {"local", "a"}),
                                                           call("httpPorts", {"team", "b"}),
                                                           call("httpPorts", {"local", "c"})}));
    QCOMPARE(model->httpPortsByBucket().value(QStringLiteral("a")), aProbes);
    QCOMPARE(model->httpPortsByBucket().value(QStringLiteral("b")), bProbes);
    // value() gives an empty list for an absent key too, so it is the count of three below that
    // accounts for "c".
    QCOMPARE(model->httpPortsByBucket().value(QStringLiteral("c")), QList<HttpPortProbe>{});
    QCOMPARE(changed.count(), 3); // one change per Runner
}

void TestPortCaches::httpProbesRunAFewAtATime()
{
    // A long list is probed a few Runners at a time: every Runner once, in the list's order,
    // never more than the cache's limit at once.
    QList<BucketSummary> runners;
    QList<FakeBucketService::Call> expected;
    // Three full groups and one Runner over, so the limit is reached and the end of the list does
    // not fall on a group boundary. With a limit of 4 this would be 13 Runners.
    for (int i = 0; i < 3 * RunnerPortCache::httpProbesAtOnce + 1; ++i) {
        const QString id = u"r"_qs + QString::number(i);
        runners.append(runner(id));
        // Each Runner has its own number, 3000 for r0 and 3001 for r1, so replies that arrive out
        // of turn cannot be swapped unnoticed.
        guest->httpPortsReply[id] = {{0, 3000 + i, true}};
        expected.append({u"httpPorts"_qs, {u"local"_qs, id}});
    }
    refreshWith(*model, *guest, runners);
    guest->httpPortsYield = true;

    awaitTask(model->refreshHttpPortsForVisibleBuckets());

    QCOMPARE(guest->calls, expected);
    // Equality checks both sides: more would break the limit, and fewer would mean the probes do
    // not overlap as far as they may.
    QCOMPARE(guest->httpPortsMostOpen, RunnerPortCache::httpProbesAtOnce);
    // The task may finish only when each probe it started has finished.
    QCOMPARE(guest->httpPortsOpen, 0);
    for (int i = 0; i < runners.size(); ++i)
        QCOMPARE(model->httpPortsByBucket().value(runners.at(i).id),
                 (QList<HttpPortProbe>{{0, 3000 + i, true}}));
}

void TestPortCaches::httpProbeFailuresKeepEntries()
{
    const QList<HttpPortProbe> aProbes{{0, 3000, true}};
    guest->httpPortsReply[QStringLiteral("a")] = aProbes;
    refreshWith(*model, *guest, {runner(QStringLiteral("a")), runner(QStringLiteral("b"))});
    // This pass succeeds and gives "a" its probes and "b" an empty entry, which the failing pass
    // below must leave alone.
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    // A Runner that vanishes from the list keeps its entry too.
    refreshWith(*model, *guest, {runner(QStringLiteral("a")), runner(QStringLiteral("new"))});
    seedLastError(*model, *guest, QStringLiteral("old"));
    // This reply differs from the cached one, so an entry overwritten despite the failure would be
    // noticed.
    guest->httpPortsReply[QStringLiteral("a")] = {{0, 3000, false}};
    guest->failOn(QStringLiteral("httpPorts"), ClientError::notRunning());

    awaitTask(model->refreshHttpPortsForVisibleBuckets());

    // Counts the second pass alone: one call for "a" and one for "new".
    QCOMPARE(guest->count(QStringLiteral("httpPorts")), 2); // went on after the first failure
    QCOMPARE(model->httpPortsByBucket().value(QStringLiteral("a")), aProbes);
    QVERIFY(model->httpPortsByBucket().contains(QStringLiteral("b")));
    // A Runner whose first probe fails gets no entry, which keeps "not known yet" apart from "no
    // ports". Hence contains() and not value().
    QVERIFY(!model->httpPortsByBucket().contains(QStringLiteral("new")));
    // A failed probe neither replaces nor clears the error that is already shown.
    QCOMPARE(model->lastError(), QStringLiteral("old"));
}

void TestPortCaches::noRunnersNoWork()
{
    refreshWith(*model, *guest, {});
    QSignalSpy http(model.get(), &AppModel::httpPortsByBucketChanged);
    QSignalSpy reserved(model.get(), &AppModel::reservedPortsByBucketChanged);
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    model->refreshReservedPortsForVisibleBuckets();
    QVERIFY(guest->calls.isEmpty());
    // Counts cannot be negative, so a sum of zero means that neither signal was sent.
    QCOMPARE(http.count() + reserved.count(), 0);
}

// The loop repeats both refreshes while nothing changes: an unchanged probe notifies nobody, and a
// pass over the configuration files notifies once, not once per Runner.
void TestPortCaches::anUnchangedPassNotifiesNoMoreThanOnce()
{
    const QList<HttpPortProbe> aProbes{{0, 3000, true}};
    guest->httpPortsReply[QStringLiteral("a")] = aProbes;
    // Only "b" has a configuration file. The pass must still cover all three Runners and send one
    // signal, where one per Runner would give three.
    writeFile(configPath(dataDir, QStringLiteral("b")), kTwoPorts);
    refreshWith(
        *model, *guest,
        {runner(QStringLiteral("a")), runner(QStringLiteral("b")), runner(QStringLiteral("c"))});
    // Fills the cache before the spies exist, so the next pass has something unchanged to compare
    // with.
    awaitTask(model->refreshHttpPortsForVisibleBuckets());

    QSignalSpy http(model.get(), &AppModel::httpPortsByBucketChanged);
    QSignalSpy reserved(model.get(), &AppModel::reservedPortsByBucketChanged);
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    QCOMPARE(http.count(), 0);
    // Two passes over three Runners make six calls: an unchanged result saves the signal, not the
    // question.
    QCOMPARE(guest->count(QStringLiteral("httpPorts")), 6); // still asked every time

    model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(reserved.count(), 1);
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("b")),
             (QList<RunnerReservedPort>{kTcp, kUdp}));
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("a")),
             QList<RunnerReservedPort>{});

    // A probe that changes still notifies.
    guest->httpPortsReply[QStringLiteral("a")] = {{0, 3000, false}};
    awaitTask(model->refreshHttpPortsForVisibleBuckets());
    // "b" and "c" answer as before, so the single signal belongs to "a".
    QCOMPARE(http.count(), 1);
    QCOMPARE(model->httpPortsByBucket().value(QStringLiteral("a")),
             (QList<HttpPortProbe>{{0, 3000, false}}));
}

void TestPortCaches::reservedPortsFromFile_data()
{
    // An optional keeps a file that does not exist apart from one with unusable content.
    QTest::addColumn<std::optional<QByteArray>>("file"); // none: no file at all
    QTest::addColumn<QList<RunnerReservedPort>>("expected");

    using F = std::optional<QByteArray>;
    using Ports = QList<RunnerReservedPort>;
    QTest::newRow("two ports, in file order") << F(kTwoPorts) << Ports{kTcp, kUdp};
    QTest::newRow("missing file") << F() << Ports{};
    QTest::newRow("not JSON") << F("reservedPorts: [30001]") << Ports{};
    // The element itself is complete, but the top level must be an object, so nothing is taken
    // from it.
    QTest::newRow("JSON array") << F(R"([{"port": 1, "protocolName": "tcp", "containerPort": 2}])")
                                << Ports{};
    QTest::newRow("no reservedPorts") << F(R"({"type": "static"})") << Ports{};
    QTest::newRow("reservedPorts not a list") << F(R"({"reservedPorts": {"port": 1}})") << Ports{};
    // The first element is valid and the second has its port as the string "30002". The list is
    // taken whole or not at all, so the valid port is dropped too.
    QTest::newRow("one malformed element empties all")
        << F(R"({"reservedPorts": [{"port": 30001, "protocolName": "tcp", "containerPort": 8080},
                                    {"port": "30002", "protocolName": "udp", "containerPort": 53}]})")
        << Ports{};
    QTest::newRow("element missing containerPort")
        << F(R"({"reservedPorts": [{"port": 30001, "protocolName": "tcp"}]})") << Ports{};
    QTest::newRow("empty list") << F(R"({"reservedPorts": []})") << Ports{};
}

void TestPortCaches::reservedPortsFromFile()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QList<RunnerReservedPort>, expected);

    if (file)
        writeFile(configPath(dataDir, QStringLiteral("web")), *file);
    refreshWith(*model, *guest, {runner(QStringLiteral("web"))});
    // An earlier list is replaced, also by an empty one.
    model->setReservedPorts({kUdp, kUdp}, QStringLiteral("web"));
    // This id is not in the guest's list, so the refresh must leave its entry as it is.
    model->setReservedPorts({kUdp}, QStringLiteral("elsewhere"));
    QSignalSpy changed(model.get(), &AppModel::reservedPortsByBucketChanged);

    model->refreshReservedPortsForVisibleBuckets();

    // A missing or unusable file still leaves an entry, an empty one, for a Runner that is listed.
    QVERIFY(model->reservedPortsByBucket().contains(QStringLiteral("web")));
    // The list seeded above, kUdp twice, equals no row's expected value, so a match proves that it
    // was replaced.
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("web")), expected);
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("elsewhere")),
             QList<RunnerReservedPort>{kUdp});
    QCOMPARE(changed.count(), 1);
    // An unusable configuration counts as no ports and is not reported as an error. The guest is
    // not asked either.
    QVERIFY(!model->lastError());
    QVERIFY(guest->calls.isEmpty());
}

// The guest writes the Runner folders: a link, a FIFO or a huge file where the configuration
// should be is read as no configuration, without following the link or waiting on the FIFO.
void TestPortCaches::reservedPortsReadOnlyARegularFile_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("file is a link") << "file link";
    QTest::newRow(".tovel is a link") << "folder link";
    QTest::newRow("Runner folder is a link") << "runner link";
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("over 1 MiB") << "large";
}

void TestPortCaches::reservedPortsReadOnlyARegularFile()
{
    QFETCH(QString, shape);
    // The link targets lie outside the data folder and hold a valid configuration, so following a
    // link would yield two ports instead of none.
    const QString outside = testsupport::scratchRoot() + u"/outside-" + shape;
    QDir(outside).removeRecursively();
    writeFile(outside + u"/web/.tovel/config.json", kTwoPorts);
    const QString config = configPath(dataDir, QStringLiteral("web"));
    // Creates the real folders first. The two folder link cases remove theirs again, because a
    // link cannot be made where a folder already stands.
    QVERIFY(QDir().mkpath(dataDir + u"/buckets/web/.tovel"));
    if (shape == u"file link") {
        QVERIFY(QFile::link(outside + u"/web/.tovel/config.json", config));
    } else if (shape == u"folder link") {
        QVERIFY(QDir(dataDir + u"/buckets/web/.tovel").removeRecursively());
        QVERIFY(QFile::link(outside + u"/web/.tovel", dataDir + u"/buckets/web/.tovel"));
    } else if (shape == u"runner link") {
        QVERIFY(QDir(dataDir + u"/buckets/web").removeRecursively());
        QVERIFY(QFile::link(outside + u"/web", dataDir + u"/buckets/web"));
    } else if (shape == u"fifo") {
        // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the
        // test here rather than fail it.
        QCOMPARE(::mkfifo(QFile::encodeName(config).constData(), 0600), 0);
    } else {
        // Trailing spaces keep the JSON valid, so only the size, 1 MiB plus the text itself, can
        // be the reason for an empty result.
        QByteArray large = kTwoPorts;
        large.append(QByteArray(1024 * 1024, ' '));
        writeFile(config, large);
    }
    refreshWith(*model, *guest, {runner(QStringLiteral("web"))});
    model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("web")),
             QList<RunnerReservedPort>{});
}

// The Runner folders live in the data folder shared with the guest, where it is at each read:
// a move of the Runner store changes it while the model runs.
void TestPortCaches::reservedPortsFollowTheSharedDataFolder()
{
    // init clears dataDir but not this sibling folder, so it is emptied here.
    const QString movedDir = dataDir + u"-moved";
    QDir(movedDir).removeRecursively();
    writeFile(
        configPath(movedDir, QStringLiteral("web")),
        R"({"reservedPorts": [{"port": 30002, "protocolName": "udp", "containerPort": 53}]})");
    // The old folder has both ports and the new one only the UDP port, so the result tells which
    // folder was read.
    writeFile(configPath(dataDir, QStringLiteral("web")), kTwoPorts);
    refreshWith(*model, *guest, {runner(QStringLiteral("web"))});

    model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("web")),
             (QList<RunnerReservedPort>{kTcp, kUdp}));
    // The direct lookup must agree with the cached list, before the move and after it.
    QCOMPARE(model->reservedPortsInConfig(QStringLiteral("web")),
             (QList<RunnerReservedPort>{kTcp, kUdp}));

    // The path changes under the running model, with no new model and no new Runner list. A path
    // remembered from construction would still give two ports below.
    sourceFolders.data->setPath(movedDir);
    model->refreshReservedPortsForVisibleBuckets();
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("web")),
             QList<RunnerReservedPort>{kUdp});
    QCOMPARE(model->reservedPortsInConfig(QStringLiteral("web")), QList<RunnerReservedPort>{kUdp});
}

// A Runner id comes from the guest; one that is not a single folder name is never turned into
// a path on this computer.
void TestPortCaches::unsafeRunnerIdsAreRefused()
{
    // Files an unsafe id would reach.
    writeFile(dataDir + u"/escape/.tovel/config.json", kTwoPorts);
    // Each file answers to an id below: "../escape" leads from buckets to dataDir/escape, "." and
    // the empty id stay in buckets, and ".." ends in dataDir itself. If one of these ids became a
    // path, its ports would appear in the cache.
    writeFile(dataDir + u"/buckets/.tovel/config.json", kTwoPorts);
    writeFile(dataDir + u"/.tovel/config.json", kTwoPorts);
    writeFile(configPath(dataDir, QStringLiteral("ok")), kTwoPorts);

    // A C string ends at the NUL, so this id could pass for "ok" once it is a file name. It stands
    // last in the list because the error checked below is that of the last refused id.
    const QString withNul = QStringLiteral("ok") + QChar(u'\0');
    refreshWith(*model, *guest,
                {runner(QStringLiteral("../escape")), runner(QStringLiteral(".")),
                 runner(QStringLiteral("..")), runner(QString()), runner(QStringLiteral("a/b")),
                 runner(QStringLiteral("ok")), runner(withNul)});

    model->refreshReservedPortsForVisibleBuckets();

    // Compares the keys because a refused id must not get even an empty entry, and "ok" must still
    // be read among the refused ones.
    QCOMPARE(model->reservedPortsByBucket().keys(), QStringList{QStringLiteral("ok")});
    QCOMPARE(model->reservedPortsByBucket().value(QStringLiteral("ok")),
             (QList<RunnerReservedPort>{kTcp, kUdp}));
    QCOMPARE(model->lastError(), AppModel::unsafeRunnerIdText(withNul));
    // Spells the text out as well, so the NUL is seen to appear in visible, escaped form.
    QCOMPARE(model->lastError(),
             QStringLiteral("The guest listed a Runner whose id \"ok\\u{00}\" cannot name a "
                            "folder, so its files were left alone."));
}

void TestPortCaches::guestListIsTakenWithinBounds_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("error");
    QTest::newRow("as listed") << QStringList{u"a"_qs, u"b"_qs} << QStringList{u"a"_qs, u"b"_qs}
                               << QString();
    // The message counts the surplus entries: a, b, a has one, and the 100,000 copies in the next
    // row have 99,999.
    QTest::newRow("one id twice: the first kept")
        << QStringList{u"a"_qs, u"b"_qs, u"a"_qs} << QStringList{u"a"_qs, u"b"_qs}
        << u"The guest listed 1 Runner id more than once; each Runner is shown once."_qs;
    QStringList copies(100'000, u"same"_qs);
    QTest::newRow("100,000 copies of one id")
        << copies << QStringList{u"same"_qs}
        << u"The guest listed 99999 Runner ids more than once; each Runner is shown once."_qs;
    QStringList many;
    for (int i = 0; i < 100'000; ++i)
        many.append(u"r"_qs + QString::number(i));
    // Keeps r0 to r999 in their order. The message has 1000 written out, so a change of
    // maxListedRunners needs a change here too.
    QTest::newRow("100,000 Runners") << many << many.mid(0, AppModel::maxListedRunners)
                                     << u"The guest listed 100000 Runners; Velmora shows the "
                                        u"first 1000."_qs;
}

void TestPortCaches::guestListIsTakenWithinBounds()
{
    QFETCH(QStringList, ids);
    QFETCH(QStringList, taken);
    QFETCH(QString, error);
    QList<BucketSummary> runners;
    for (const QString& id : ids) {
        BucketSummary runner;
        runner.id = id;
        runner.name = id;
        runners.append(runner);
    }
    // The call shortens the list in place and returns a message only when it has something to
    // tell. It is static, so the model from init plays no part.
    const std::optional<QString> message = AppModel::acceptedRunnerList(runners);
    QStringList kept;
    for (const BucketSummary& runner : runners)
        kept.append(runner.id);
    QCOMPARE(kept, taken);
    // No message and an empty one compare equal here, which lets the "as listed" row expect an
    // empty string.
    QCOMPARE(message.value_or(QString()), error);
}

// Gives the tests a core application without a GUI, so they run with no display.
QTEST_GUILESS_MAIN(TestPortCaches)
#include "tst_portcaches.moc"
