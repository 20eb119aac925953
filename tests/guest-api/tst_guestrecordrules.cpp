// The guest records' writers and equality, and the small rules derived from them (labels,
// readiness, warnings, shared-volume modes). Their decoding: tst_guestrecords.

#include "BucketAPIClient.h"

#include "guest-api/RunnerReservedPort.h"

#include <QJsonDocument>
#include <QTest>

namespace {

// Turns a JSON literal into the object to compare with. Comparing parsed objects keeps key order
// and spacing out of the tests. Text that is not a JSON object gives an empty object, so a literal
// here has to be well formed to mean anything.
QJsonObject parse(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Qt Test runs each private slot as a test and skips those ending in _data, which it calls first
// to fill the rows for the slot of the same name without that ending.
class TestGuestRecordRules final : public QObject {
    Q_OBJECT
private slots:
    void stageLabels_data();
    void stageLabels();
    void rollupAndPortLabels();
    void sidebarPortLabel_data();
    void sidebarPortLabel();
    void equalityIsFieldByField();
    void runtimeOptionsWriteOnlyPresentMembers();
    void gitConfigWritesNoNulls();
    void wasmReadiness_data();
    void wasmReadiness();
    void activityEntryIdentity();
    void rootDiskWarning_data();
    void rootDiskWarning();
    void sharedVolumeModesAndCoverage();
};

void TestGuestRecordRules::stageLabels_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("label");
    // The length in UTF-8 bytes pins the exact characters. The ellipsis is one character of three
    // bytes, so "Preparing" with it takes 9 + 3 = 12, while three plain dots would look alike but
    // are other text.
    QTest::addColumn<int>("utf8Bytes");
    QTest::newRow("preparing") << "preparing" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("pulling") << "pulling" << QStringLiteral("Downloading image\u2026") << 20;
    QTest::newRow("creating") << "creating" << QStringLiteral("Creating container\u2026") << 21;
    QTest::newRow("starting") << "starting" << QStringLiteral("Starting\u2026") << 11;
    // The dash and the ellipsis take three bytes each and the other 41 characters one each, which
    // gives 47.
    QTest::newRow("ready") << "ready"
                           << QStringLiteral(
                                  "Started \u2014 waiting for it to finish booting\u2026")
                           << 47;
    QTest::newRow("error") << "error" << QStringLiteral("Failed") << 6;
    // Stages without a label of their own fall back to the preparing text. The next row shows that
    // matching is case-sensitive: "Pulling" is not "pulling".
    QTest::newRow("idle") << "idle" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("other case") << "Pulling" << QStringLiteral("Preparing\u2026") << 12;
    QTest::newRow("empty") << "" << QStringLiteral("Preparing\u2026") << 12;
}

void TestGuestRecordRules::stageLabels()
{
    QFETCH(QString, stage);
    QFETCH(QString, label);
    QFETCH(int, utf8Bytes);
    // Only the stage varies between rows. The percentage stays 0, the detail absent and the
    // stalled flag false, so the label is tested as a function of the stage alone.
    const ComposeStartProgress progress{QStringLiteral("b"), stage, 0, std::nullopt, false};
    QCOMPARE(progress.stageLabel(), label);
    QCOMPARE(progress.stageLabel().toUtf8().size(), utf8Bytes);
}

void TestGuestRecordRules::rollupAndPortLabels()
{
    // The summary keeps its state as plain text, and rollup() derives the enum from it on each
    // call. That is why assigning summary.state below changes the result at once.
    BucketSummary summary{
        QStringLiteral("a"), QStringLiteral("A"), {}, {}, QStringLiteral("degraded"), 1, {}, {}};
    QCOMPARE(summary.rollup(), RollupState::degraded);
    // The capital letter makes this an unrecognised state. It becomes unknown instead of being
    // matched loosely, and so does the null string further down.
    summary.state = QStringLiteral("Running");
    QCOMPARE(summary.rollup(), RollupState::unknown);
    summary.state = QString();
    QCOMPARE(summary.rollup(), RollupState::unknown);
    QCOMPARE(summary.portLabel(), QString());
    // With several ports the label shows the first in list order; with none, as just checked, it
    // is an empty string.
    summary.ports = {8080, 8081};
    QCOMPARE(summary.portLabel(), QStringLiteral(":8080"));

    // The free function reports unrecognised text as nullopt, so a caller can tell it from a real
    // state. BucketSummary::rollup() turns the same case into unknown.
    QCOMPARE(rollupStateFromRawValue(QStringLiteral("stopped")), RollupState::stopped);
    QCOMPARE(rollupStateFromRawValue(QStringLiteral("crashed")), std::nullopt);
    QCOMPARE(rawValue(RollupState::failed), QStringLiteral("failed"));
    // The enum hashes like its raw text under the same seed, here 7. Changing one hash without the
    // other breaks this.
    QCOMPARE(qHash(RollupState::running, 7), qHash(QStringLiteral("running"), 7));

    // A value-initialised instance has no port, and its label is a dash, unlike the empty label of
    // a summary without ports.
    BucketInstance instance{};
    QCOMPARE(instance.portLabel(), QStringLiteral("\u2014"));
    // The label does no range check: whatever number is set gets printed after the colon. Refusing
    // negative ports is left to decoding.
    instance.port = -5;
    QCOMPARE(instance.portLabel(), QStringLiteral(":-5"));
    instance.instance = 3;
    QCOMPARE(instance.id(), 3);
}

void TestGuestRecordRules::sidebarPortLabel_data()
{
    QTest::addColumn<QList<qint64>>("internal");
    QTest::addColumn<QList<qint64>>("reserved");
    QTest::addColumn<QString>("label");
    // A reserved port takes precedence even when internal ports exist, and the first of several is
    // shown: 443 here, neither 444 nor 8080.
    QTest::newRow("reserved wins")
        << QList<qint64>{8080} << QList<qint64>{443, 444} << QStringLiteral(":443");
    QTest::newRow("internal only")
        << QList<qint64>{8080, 8081} << QList<qint64>{} << QStringLiteral(":8080");
    QTest::newRow("none") << QList<qint64>{} << QList<qint64>{} << QString();
}

void TestGuestRecordRules::sidebarPortLabel()
{
    QFETCH(QList<qint64>, internal);
    QFETCH(QList<qint64>, reserved);
    QFETCH(QString, label);
    QList<RunnerReservedPort> ports;
    // Only the port number matters to the label, so the protocol and the container port are fixed
    // fillers.
    for (qint64 port : reserved)
        ports.append({port, QStringLiteral("tcp"), 8080, {}, {}});
    // The leading :: is needed because this test method has the same name and would otherwise hide
    // the free function.
    QCOMPARE(::sidebarPortLabel(internal, ports), label);
}

void TestGuestRecordRules::equalityIsFieldByField()
{
    ComposeStartProgress a = ComposeStartProgress::idle(QStringLiteral("b"));
    ComposeStartProgress b = a;
    QCOMPARE(a, b);
    // Assigning a null QString still puts a value into the optional, so detail is now present and
    // empty, while in a it is absent.
    b.detail = QString();
    QVERIFY(a != b); // absent differs from the empty text

    const QByteArray list =
        R"({"buckets":[{"id":"a","name":"A","state":"running","instances":1,"ports":[1,2]}]})";
    const BucketList first = BucketAPIClient::decode<BucketList>(list);
    QCOMPARE(BucketAPIClient::decode<BucketList>(list), first);
    // The copy is changed and the original reply stays intact. Both replies hold the same ports,
    // so the inequality below shows that their order counts.
    QByteArray reordered = list;
    reordered.replace("[1,2]", "[2,1]");
    QVERIFY(BucketAPIClient::decode<BucketList>(reordered) != first);

    const ComposeStartProgress idle = ComposeStartProgress::idle(QStringLiteral("x"));
    QCOMPARE(idle.toJson(),
             parse("{\"bucketId\":\"x\",\"stage\":\"idle\",\"percent\":0,\"stalled\":false}"));
}

void TestGuestRecordRules::runtimeOptionsWriteOnlyPresentMembers()
{
    // With mail disabled there is no runtime block at all, even though the second flag asks for
    // the generic environment.
    QCOMPARE(RunnerCreateRuntime::withMail(false, true), std::nullopt);
    const auto mail = RunnerCreateRuntime::withMail(true, false);
    QVERIFY(mail);
    QCOMPARE(mail->jsonObject(), parse("{\"mail\":{\"enabled\":true,\"genericEnv\":false}}"));
    QCOMPARE(RunnerCreateRuntime::withExtraPorts(2, std::nullopt).jsonObject(),
             parse("{\"extraPorts\":2}"));
    // Zero extra ports is a value and gets written. Only an absent member is left out, as mail was
    // in the call before.
    QCOMPARE(
        RunnerCreateRuntime::withExtraPorts(0, RunnerMailConfiguration{true, true}).jsonObject(),
        parse("{\"extraPorts\":0,\"mail\":{\"enabled\":true,\"genericEnv\":true}}"));
    QCOMPARE(RunnerCreateRuntime{}.jsonObject(), QJsonObject());
    // A null QString given as the entry point counts as present and is written as empty text. The
    // extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    QCOMPARE((RunnerCreateRuntime{{}, {}, QString()}.jsonObject()), parse("{\"entryPoint\":\"\"}"));
}

void TestGuestRecordRules::gitConfigWritesNoNulls()
{
    GitConfig config;
    config.gitUrl = QStringLiteral("https://example.test/r.git");
    // A config with only its URL set writes the defaults in full, such as branch "main" and
    // enabled true. The user name, the token and the refresh interval are absent and leave no key,
    // not even a null.
    QCOMPARE(
        config.toJson(),
        parse("{\"gitUrl\":\"https://example.test/"
              "r.git\",\"branch\":\"main\",\"subPath\":\"\",\"outputDir\":\"\",\"installCommand\":"
              "\"\",\"buildCommand\":\"\",\"enabled\":true,\"refresh\":{\"onHostStart\":false}}"));
    // An empty token is present, so it must appear as an empty string. The user name stays unset
    // and must still have no key.
    config.gitToken = QString();
    config.refresh.intervalMinutes = 30;
    const QJsonObject written = config.toJson();
    QCOMPARE(written.value(QStringLiteral("gitToken")), QJsonValue(QString()));
    QCOMPARE(written.value(QStringLiteral("refresh")).toObject(),
             parse("{\"onHostStart\":false,\"intervalMinutes\":30}"));
    QVERIFY(!written.contains(QStringLiteral("gitUsername")));
    // What is written reads back as the same record.
    QCOMPARE(GitConfig::fromJson(core::json::Object(written)), config);
}

void TestGuestRecordRules::wasmReadiness_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ready");
    // A ready flag that is present decides by itself. Without one, success is used, and without
    // either the runtime is not ready.
    QTest::newRow("empty") << QByteArray("{}") << false;
    QTest::newRow("success only") << QByteArray(R"({"success":true})") << true;
    QTest::newRow("ready false decides")
        << QByteArray(R"({"ready":false,"success":true})") << false;
    // Null counts as absent, so success decides here, whereas the explicit false in the row above
    // overrides it.
    QTest::newRow("ready null") << QByteArray(R"({"ready":null,"success":true})") << true;
    QTest::newRow("ready true") << QByteArray(R"({"ready":true,"success":false})") << true;
}

void TestGuestRecordRules::wasmReadiness()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ready);
    QCOMPARE(BucketAPIClient::decode<WasmRuntimeStatus>(reply).isReady(), ready);
}

void TestGuestRecordRules::activityEntryIdentity()
{
    ActivityLogEntry entry{QStringLiteral("t"), QStringLiteral("POST"), QStringLiteral("/p"), 500,
                           QStringLiteral("a"), QStringLiteral("boom")};
    // The identity joins timestamp, method, path, status and message with bars. The bucket "a"
    // does not take part, so clearing it below leaves the id unchanged.
    QCOMPARE(entry.id(), QStringLiteral("t|POST|/p|500|boom"));
    ActivityLogEntry other = entry;
    other.bucketId = std::nullopt;
    QCOMPARE(other.id(), entry.id());
    other.status = -1;
    QCOMPARE(other.id(), QStringLiteral("t|POST|/p|-1|boom"));
}

void TestGuestRecordRules::rootDiskWarning_data()
{
    QTest::addColumn<qint64>("available");
    QTest::addColumn<QString>("warning");
    const auto text = [](const char* mb) -> QString {
        return u"System disk nearly full \u2014 " + QString::fromLatin1(mb) +
               u" MB left for app images. Delete unused Runners to free space.";
    };
    // The limit is exclusive: exactly 1.5 GiB (1536 × 1,048,576 bytes) gives no warning, and one
    // byte less does.
    QTest::newRow("1.5 GiB") << qint64(1'610'612'736) << QString();
    // The figure is whole units of 1,048,576 bytes, rounded down: 1,610,612,735 bytes is just
    // short of 1536 and shows as 1535. For the same reason 1,048,575 bytes shows as 0.
    QTest::newRow("one byte less") << qint64(1'610'612'735) << text("1535");
    QTest::newRow("500 MB") << qint64(524'288'000) << text("500");
    QTest::newRow("under 1 MB") << qint64(1'048'575) << text("0");
}

void TestGuestRecordRules::rootDiskWarning()
{
    QFETCH(qint64, available);
    QFETCH(QString, warning);
    StorageInfo info;
    // Without a root disk figure there is nothing to judge, so no warning is given.
    QCOMPARE(info.rootDiskWarning(), std::nullopt);
    // Total and used are the same in every row, so the outcome depends on the available bytes
    // alone.
    info.rootDisk = DiskUsage{10'000'000'000, 0, available};
    // value_or maps "no warning" to an empty string, which is how the rows express it.
    QCOMPARE(info.rootDiskWarning().value_or(QString()), warning);
}

void TestGuestRecordRules::sharedVolumeModesAndCoverage()
{
    // Builds a request from the two members that matter here, the requested modes and the grants.
    // The other members are fillers.
    const auto request = [](QStringList modes, QList<SharedVolumeAuthorizedRunner> grants) {
        return SharedVolumeRequest{QStringLiteral("k"),  std::move(modes), {}, true,
                                   QStringLiteral("/f"), std::move(grants)};
    };
    const QString ro = QStringLiteral("read-only");
    const QString rw = QStringLiteral("read-write");
    // One read-write entry is enough to make the whole request read-write. An empty list or an
    // unrecognised spelling such as "Read-Write" falls back to read-only, the narrower mode.
    QCOMPARE(request({ro, rw}, {}).effectiveMode(), rw);
    QCOMPARE(request({ro}, {}).effectiveMode(), ro);
    QCOMPARE(request({}, {}).effectiveMode(), ro);
    QCOMPARE(request({QStringLiteral("Read-Write")}, {}).effectiveMode(), ro);

    const SharedVolumeAuthorizedRunner roGrant{QStringLiteral("me"), QStringLiteral("Me"), ro};
    const SharedVolumeAuthorizedRunner rwGrant{QStringLiteral("me"), QStringLiteral("Me"), rw};
    const SharedVolumeAuthorizedRunner otherGrant{QStringLiteral("you"), QStringLiteral("You"), rw};
    const QString me = QStringLiteral("me");
    // A request is covered when this Runner holds a grant at least as wide as the effective mode.
    // Read-write therefore covers read-only, but not the reverse, and another Runner's grant does
    // not help.
    QVERIFY(request({ro}, {roGrant}).isCovered(me));
    QVERIFY(!request({ro, rw}, {roGrant}).isCovered(me));
    QVERIFY(request({ro}, {rwGrant}).isCovered(me));
    QVERIFY(request({rw}, {rwGrant}).isCovered(me));
    QVERIFY(!request({ro}, {otherGrant}).isCovered(me));
    // Only the first grant for the Runner counts.
    QVERIFY(!request({rw}, {roGrant, rwGrant}).isCovered(me));
}

// Creates a QCoreApplication without any GUI, so the test needs no display. The generated moc code
// is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestGuestRecordRules)

#include "tst_guestrecordrules.moc"
