// The Live App report as the guest sends it, its staleness, the Runner's Live App indicator and
// the Runner's link menu.
#include "account-model/LiveAppBackendTruthLogic.h"
#include "account-ui/LinkPickerOptions.h"
#include "account-client/LiveAppSyncPresentation.h"
#include "account-client/LiveAppSyncReport.h"

#include <QTest>

using LiveAppBackendTruthLogic::LEDState;
// Lets the enum travel through a QTest data column, which keeps its values as QVariant. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(LEDState)

namespace {

// Parses the text and then maps the object to a report. An exception from either step passes
// straight through, and decodes() builds on that.
LiveAppSyncReport decode(const char* json)
{
    return LiveAppSyncReport::fromJson(core::json::Object::parse(QByteArray(json)));
}

// Turns a refusal into a bool. Only DecodingError counts as one: another exception type escapes
// and fails the test instead of passing for an expected rejection.
bool decodes(const char* json)
{
    try {
        decode(json);
        return true;
    } catch (const core::json::DecodingError&) {
        return false;
    }
}

// The fixed clock given to isStale and ledState as the current time, so that ages come out the
// same whenever the tests run.
const QDateTime noon = QDateTime::fromString(QStringLiteral("2025-03-01T12:00:00Z"), Qt::ISODate);

// Writes a time relative to noon; positive is the past and negative the future. at(30) gives
// 11:59:30.000Z and at(-1.5) gives 12:00:01.500Z.
QString at(double secondsBeforeNoon)
{
    // The milliseconds must be in the text, because some rows turn on them. Without them
    // at(0.001), which is 11:59:59.999, would read as a full second before noon.
    return noon.addMSecs(qint64(-secondsBeforeNoon * 1000)).toString(Qt::ISODateWithMs);
}

} // namespace

// QTest calls a slot ending in _data first and then runs its partner once for every row that it
// added.
class TestLiveAppRules final : public QObject {
    Q_OBJECT
private slots:
    void decodesAFullReport();
    void requiredKeysAndTypes_data();
    void requiredKeysAndTypes();
    void equality();
    void staleness_data();
    void staleness();
    void readsOnlyInternetDateTimes();
    void ledState_data();
    void ledState();
    void linkPickerOptions_data();
    void linkPickerOptions();
};

void TestLiveAppRules::decodesAFullReport()
{
    // "extra" is a key the report does not know and must not make the read fail. The null
    // "lastError" has to come out as absent.
    const LiveAppSyncReport report = decode(R"({
        "enabled": true, "running": false, "intervalMs": 5000, "sidecarHost": "side.example",
        "extra": [1, 2],
        "status": {"direction": "mac-to-sidecar", "lastAttemptAt": "2025-03-01T12:00:00Z",
                   "lastSuccessAt": "2025-03-01T11:59:00.250Z", "lastError": null,
                   "staged": 2, "failed": 1, "paused": false, "pausedReason": "x",
                   "runners": [{"bucketId": "b1", "ok": true},
                               {"bucketId": "b2", "ok": false, "error": "timeout"}]}})");
    QVERIFY(report.enabled);
    QVERIFY(!report.running);
    QCOMPARE(report.intervalMs, std::optional<qint64>(5000));
    QCOMPARE(report.sidecarHost, std::optional<QString>(QStringLiteral("side.example")));
    // A failed QVERIFY leaves the function here, so the status is not dereferenced below when it
    // is absent.
    QVERIFY(report.status);
    const LiveAppSyncStatus& status = *report.status;
    QCOMPARE(status.direction, std::optional<QString>(QStringLiteral("mac-to-sidecar")));
    // The time stays the text that was sent, fraction included. Turning it into a date is left to
    // readTime, so an unreadable time does not fail the decoding itself.
    QCOMPARE(status.lastSuccessAt,
             std::optional<QString>(QStringLiteral("2025-03-01T11:59:00.250Z")));
    QVERIFY(!status.lastError);
    QCOMPARE(status.staged, std::optional<qint64>(2));
    QCOMPARE(status.failed, std::optional<qint64>(1));
    QCOMPARE(status.paused, std::optional<bool>(false));
    QVERIFY(status.runners);
    QCOMPARE(status.runners->size(), 2);
    // The parentheses keep the commas between the braces from splitting the macro's arguments. The
    // list keeps the order of the JSON, so index 1 is b2.
    QCOMPARE(status.runners->at(1), (LiveAppSyncStatus::RunnerOutcome{QStringLiteral("b2"), false,
                                                                      QStringLiteral("timeout")}));

    // Only the two required keys: every optional absent.
    const LiveAppSyncReport bare = decode(R"({"enabled": false, "running": true})");
    QCOMPARE(bare, (LiveAppSyncReport{false, true, std::nullopt, std::nullopt, std::nullopt}));
    // An empty status decodes with every field absent.
    QCOMPARE(decode(R"({"enabled": true, "running": true, "status": {}})").status,
             std::optional<LiveAppSyncStatus>(LiveAppSyncStatus{}));
}

void TestLiveAppRules::requiredKeysAndTypes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    // Both switches are required. A report that lacks one is refused as a whole rather than filled
    // in with false.
    QTest::newRow("no enabled") << QByteArray(R"({"running": true})") << false;
    QTest::newRow("no running") << QByteArray(R"({"enabled": true})") << false;
    // For a required key null is as bad as a missing key, while the "null interval" row shows that
    // an optional key may be null.
    QTest::newRow("null running") << QByteArray(R"({"enabled": true, "running": null})") << false;
    QTest::newRow("enabled as text")
        << QByteArray(R"({"enabled": "yes", "running": true})") << false;
    // The value decides, not the way it is written: 2.5 is refused because it is no whole number,
    // while 3000.0 in the next row is one and passes.
    QTest::newRow("fractional interval")
        << QByteArray(R"({"enabled": true, "running": true, "intervalMs": 2.5})") << false;
    QTest::newRow("integral number as interval")
        << QByteArray(R"({"enabled": true, "running": true, "intervalMs": 3000.0})") << true;
    QTest::newRow("null interval")
        << QByteArray(R"({"enabled": true, "running": true, "intervalMs": null})") << true;
    // An optional key may be left out, but if it is there with the wrong type the whole report is
    // refused, not just that field.
    QTest::newRow("status not an object")
        << QByteArray(R"({"enabled": true, "running": true, "status": []})") << false;
    // The same strictness reaches into the list: one runner entry without its "ok" is enough to
    // refuse the report.
    QTest::newRow("runner without ok")
        << QByteArray(
               R"({"enabled": true, "running": true, "status": {"runners": [{"bucketId": "b"}]}})")
        << false;
    QTest::newRow("staged as text")
        << QByteArray(R"({"enabled": true, "running": true, "status": {"staged": "2"}})") << false;
    // Numbers do not stand in for booleans, so 1 is not read as true.
    QTest::newRow("paused as number")
        << QByteArray(R"({"enabled": true, "running": true, "status": {"paused": 1}})") << false;
}

void TestLiveAppRules::requiredKeysAndTypes()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    // The :: is needed because QFETCH has just declared a local bool named decodes, which hides
    // the helper function.
    QCOMPARE(::decodes(json.constData()), decodes);
}

void TestLiveAppRules::equality()
{
    const LiveAppSyncReport a = decode(R"({"enabled": true, "running": true, "status":
        {"runners": [{"bucketId": "b1", "ok": false, "error": "timeout"}]}})");
    LiveAppSyncReport b = a;
    QCOMPARE(a, b);
    (*b.status->runners)[0].error = QStringLiteral("refused");
    // Only the error text of one runner differs, so the comparison has to go all the way down
    // through the status and its list. The edit also shows that b does not share its list with a.
    QVERIFY(a != b);
    // The same text composed and decomposed is the same text.
    LiveAppSyncReport composed{true, true, std::nullopt, QStringLiteral("caf\u00e9"), std::nullopt};
    LiveAppSyncReport decomposed = composed;
    // Plain e followed by the combining accent U+0301: five UTF-16 units against the four of the
    // composed form, so a plain QString comparison would call them different.
    decomposed.sidecarHost = QStringLiteral("cafe\u0301");
    QCOMPARE(composed, decomposed);
    // The counterpart: only the form of the accent may be ignored, not the accent itself.
    decomposed.sidecarHost = QStringLiteral("cafe");
    QVERIFY(composed != decomposed);
    // An absent and a present status differ; two absent ones are equal.
    LiveAppSyncReport withStatus = composed;
    // The status is now present with every field absent, which must not equal no status at all.
    withStatus.status = LiveAppSyncStatus{};
    QVERIFY(composed != withStatus);
}

void TestLiveAppRules::staleness_data()
{
    // The columns hold plain types, so two otherwise unused values mark an absent optional;
    // staleness() turns them into nullopt.
    QTest::addColumn<QString>("lastSuccessAt"); // empty: absent
    QTest::addColumn<qint64>("intervalMs");     // negative: absent
    QTest::addColumn<bool>("stale");
    QTest::newRow("absent") << QString() << qint64(10000) << true;
    QTest::newRow("unreadable") << QStringLiteral("yesterday") << qint64(10000) << true;
    QTest::newRow("bare date") << QStringLiteral("2025-03-01") << qint64(-1) << true;
    // The limit is three intervals, here 3 x 10000 ms = 30 s, and the limit itself still counts as
    // fresh. The next row goes past it by a millisecond.
    QTest::newRow("exactly three intervals") << at(30) << qint64(10000) << false;
    QTest::newRow("just over") << at(30.001) << qint64(10000) << true;
    // A success slightly in the future is accepted, as clocks may differ. At 1.5 s ahead, in the
    // next row, it counts as stale however long the interval is.
    QTest::newRow("half a second ahead") << at(-0.5) << qint64(10000) << false;
    QTest::newRow("a second and a half ahead") << at(-1.5) << qint64(10000) << true;
    // Without an interval the limit is a fixed 900 s, again with the limit itself still fresh.
    QTest::newRow("no interval, 900 s") << at(900) << qint64(-1) << false;
    QTest::newRow("no interval, 901 s") << at(901) << qint64(-1) << true;
    // Zero is a real interval and does not fall back to 900 s. Its limit is 3 x 0 = 0, so a
    // success 1 ms ago is already stale.
    QTest::newRow("zero interval, now") << at(0) << qint64(0) << false;
    // The tolerance for future times does not depend on the interval, and exactly one second ahead
    // is still inside it.
    QTest::newRow("zero interval, one second ahead") << at(-1) << qint64(0) << false;
    QTest::newRow("zero interval, a moment ago") << at(0.001) << qint64(0) << true;
    // 13:59:50 at +02:00 is 11:59:50Z, ten seconds before noon and within the 30 s. Ignoring the
    // offset would put it almost two hours ahead and make it stale.
    QTest::newRow("other zone") << QStringLiteral("2025-03-01T13:59:50+02:00") << qint64(10000)
                                << false;
}

void TestLiveAppRules::staleness()
{
    QFETCH(QString, lastSuccessAt);
    QFETCH(qint64, intervalMs);
    QFETCH(bool, stale);
    const std::optional<QString> success =
        lastSuccessAt.isEmpty() ? std::nullopt : std::optional<QString>(lastSuccessAt);
    const std::optional<qint64> interval =
        intervalMs < 0 ? std::nullopt : std::optional<qint64>(intervalMs);
    // The current time is passed in rather than read from the system clock, which is what makes
    // the boundary rows exact.
    QCOMPARE(LiveAppSyncPresentation::isStale(success, interval, noon), stale);
}

void TestLiveAppRules::readsOnlyInternetDateTimes()
{
    using LiveAppSyncPresentation::readTime;
    // Only a full date and time with a zone is read. The refused texts below lack the zone, the
    // date or the time, use a space for the T, or name a month 13.
    QCOMPARE(readTime(QStringLiteral("2025-03-01T12:00:00Z")), std::optional<QDateTime>(noon));
    QCOMPARE(readTime(QStringLiteral("2025-03-01T12:00:00.250Z")),
             std::optional<QDateTime>(noon.addMSecs(250)));
    for (const char* refused : {"2025-03-01", "yesterday", "2025-03-01T12:00:00", "12:00:00Z",
                                "2025-03-01 12:00:00Z", "2025-13-01T12:00:00Z", ""})
        QVERIFY2(!readTime(QString::fromLatin1(refused)), refused);
}

void TestLiveAppRules::ledState_data()
{
    // ledState() turns an empty text into nullopt, which stands for a guest that has not reported.
    QTest::addColumn<QByteArray>("report"); // empty: none
    QTest::addColumn<bool>("localOn");
    QTest::addColumn<LEDState>("expected");

    // The runner asked about is b1. A failing "other" precedes it and a second, failing b1
    // follows, so "active" can only come out if other ids are skipped and the first b1 decides.
    // "running" is false here and does not prevent "active".
    const QByteArray listed = R"({"enabled": true, "running": false, "intervalMs": 5000,
        "status": {"lastSuccessAt": "%1", "runners": [{"bucketId": "other", "ok": false},
        {"bucketId": "b1", "ok": %2}, {"bucketId": "b1", "ok": false}]}})";
    auto with = [&listed](const QString& success, bool ok) {
        // The two-argument form of arg() fills both places in one pass, so the inserted time is
        // not itself searched for placeholders.
        return QString::fromUtf8(listed)
            .arg(success, ok ? QStringLiteral("true") : QStringLiteral("false"))
            .toUtf8();
    };
    // With no report the local switch alone decides: off stays off, and on shows settingUp until
    // the guest confirms it.
    QTest::newRow("no report, off") << QByteArray() << false << LEDState::off;
    QTest::newRow("no report, on") << QByteArray() << true << LEDState::settingUp;
    // A disabled report is treated like none. Its b1 entry is ok and only five seconds old, yet
    // the local switch decides.
    QTest::newRow("report disabled, on")
        << QByteArray(R"({"enabled": false, "running": true, "status": {"lastSuccessAt":
           "2025-03-01T11:59:55Z", "runners": [{"bucketId": "b1", "ok": true}]}})")
        << true << LEDState::settingUp;
    QTest::newRow("not listed, off")
        << QByteArray(R"({"enabled": true, "running": true, "status": {"runners": []}})") << false
        << LEDState::off;
    QTest::newRow("no runner list, on")
        << QByteArray(R"({"enabled": true, "running": true, "status": {}})") << true
        << LEDState::settingUp;
    // Once b1 is listed, the report outweighs the local switch, which is off here. The interval of
    // 5000 ms gives a limit of 15 s, so 10 s is fresh and the 16 s of the next row is an error.
    QTest::newRow("listed ok, 10 s ago") << with(at(10), true) << false << LEDState::active;
    QTest::newRow("listed ok, 16 s ago (stale)") << with(at(16), true) << true << LEDState::error;
    QTest::newRow("listed failing, fresh") << with(at(1), false) << true << LEDState::error;
    // Without a time of last success the report counts as stale, so even an ok runner shows an
    // error.
    QTest::newRow("listed ok, never succeeded") << QByteArray(R"({"enabled": true, "running": true,
           "status": {"runners": [{"bucketId": "b1", "ok": true}]}})")
                                                << false << LEDState::error;
}

void TestLiveAppRules::ledState()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, localOn);
    QFETCH(LEDState, expected);
    const std::optional<LiveAppSyncReport> decoded =
        report.isEmpty() ? std::nullopt : std::optional<LiveAppSyncReport>(decode(report));
    QCOMPARE(LiveAppBackendTruthLogic::ledState(QStringLiteral("b1"), localOn, decoded, noon),
             expected);
}

void TestLiveAppRules::linkPickerOptions_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QList<HttpPortProbe>>("probes");
    QTest::addColumn<QStringList>("expected"); // "label url"

    const auto probe = [](qint64 offset, qint64 port, bool ok) {
        return HttpPortProbe{offset, port, ok};
    };
    // Deliberately out of order, with offsets 2, 0, 1, so the expected list shows that the options
    // are sorted.
    const QList<HttpPortProbe> three = {probe(2, 4002, true), probe(0, 4000, true),
                                        probe(1, 4001, true)};
    QTest::newRow("not connected") << false << three << QStringList();
    // Offset 0 is labelled "Open" and the others "Port" with their number.
    QTest::newRow("by offset") << true << three
                               << QStringList{QStringLiteral("Open https://4000-a.example/"),
                                              QStringLiteral("Port 4001 https://4001-a.example/"),
                                              QStringLiteral("Port 4002 https://4002-a.example/")};
    // One answering port leaves nothing to choose between, so the menu stays empty even though
    // port 4000 has an address.
    QTest::newRow("one answering")
        << true << QList<HttpPortProbe>{probe(0, 4000, true), probe(1, 4001, false)}
        << QStringList();
    QTest::newRow("no address for one of three")
        << true
        << QList<HttpPortProbe>{probe(0, 4000, true), probe(1, 9999, true), probe(2, 4002, true)}
        << QStringList{QStringLiteral("Open https://4000-a.example/"),
                       QStringLiteral("Port 4002 https://4002-a.example/")};
    // Two ports answer, so the menu is made, and the one without an address is dropped afterwards.
    // The count of two is therefore taken before addresses are looked up, and a single option can
    // remain.
    QTest::newRow("no address for one of two")
        << true << QList<HttpPortProbe>{probe(1, 4001, true), probe(0, 9999, true)}
        << QStringList{QStringLiteral("Port 4001 https://4001-a.example/")};
    // An address that does not parse as a URL is dropped just like a missing one.
    QTest::newRow("unparsable address")
        << true << QList<HttpPortProbe>{probe(0, 4000, true), probe(1, 8888, true)}
        << QStringList{QStringLiteral("Open https://4000-a.example/")};
    // The sort must be stable: 4003 stays ahead of 4001. Neither becomes "Open", since that label
    // goes by offset 0 and not by first place.
    QTest::newRow("equal offsets keep their order")
        << true << QList<HttpPortProbe>{probe(1, 4003, true), probe(1, 4001, true)}
        << QStringList{QStringLiteral("Port 4003 https://4003-a.example/"),
                       QStringLiteral("Port 4001 https://4001-a.example/")};
}

void TestLiveAppRules::linkPickerOptions()
{
    QFETCH(bool, connected);
    QFETCH(QList<HttpPortProbe>, probes);
    QFETCH(QStringList, expected);
    // Ports 9999 and 8888 are the special cases of the table: no address, and one with a space in
    // its host. The return type is spelled out because the branches return different types.
    const auto urlFor = [](qint64 port) -> std::optional<QString> {
        if (port == 9999)
            return std::nullopt;
        if (port == 8888)
            return QStringLiteral("http://exa mple.com");
        return QStringLiteral("https://%1-a.example/").arg(port);
    };
    QStringList got;
    // Inside this method the plain name would find the test slot itself, so the :: is needed to
    // reach the function under test.
    for (const LinkOption& option : ::linkPickerOptions(probes, connected, urlFor))
        got.append(option.label + u' ' + option.url.toString());
    QCOMPARE(got, expected);
}

// The guiless form creates a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestLiveAppRules)
#include "tst_liveapprules.moc"
