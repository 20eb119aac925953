// What the screens say about Live App replication: the report's colour, its one-line summary,
// the age of the last success, the serving side, and the reconciliation's two tests.
#include "account-client/LiveAppReconcileDecision.h"
#include "account-client/LiveAppSyncPresentation.h"
#include "account-client/LiveAppSyncReport.h"

#include <QTest>

using LiveAppSyncPresentation::StatusTint;
// QtTest moves table values through QVariant, so a type that it does not know by itself must be
// declared as a metatype before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(StatusTint)
Q_DECLARE_METATYPE(LiveAppActiveSide)
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// The clock of the age tests. It is passed in as the current time, so the expected texts do not
// depend on when the tests run.
const QDateTime noon = QDateTime::fromString(QStringLiteral("2025-03-01T12:00:00Z"), Qt::ISODate);

QString ago(double seconds)
{
    // The product is taken before the cast to whole milliseconds, and the text keeps them: 59.9 s
    // becomes about 11:59:00.100. Rounded to seconds it would read as a full minute. A negative
    // argument gives a time after noon.
    return noon.addMSecs(qint64(-seconds * 1000)).toString(Qt::ISODateWithMs);
}

// The report decoded from JSON text; an empty text is no report.
std::optional<LiveAppSyncReport> report(const QString& json)
{
    // Returns before parsing, so a row can ask for the absent report with an empty QString.
    if (json.isEmpty())
        return std::nullopt;
    return LiveAppSyncReport::fromJson(core::json::Object::parse(json.toUtf8()));
}

// A report with Live App on, a 10-second interval and the given status members.
QString on(const QString& statusMembers)
{
    // The members land between the braces of "status", so an empty argument gives a status object
    // with nothing in it, which differs from a report without "status".
    return QStringLiteral(R"({"enabled": true, "running": true, "intervalMs": 10000,
                              "status": {%1}})")
        .arg(statusMembers);
}

QString success(double secondsAgo)
{
    // Yields a bare member without braces or a comma, so rows add further members by appending
    // text that starts with a comma.
    return QStringLiteral(R"("lastSuccessAt": "%1")").arg(ago(secondsAgo));
}

} // namespace

// QtTest runs a slot once for each row of the slot with the same name plus "_data". The slots
// without such a partner run once.
class TestLiveAppPresentation final : public QObject {
    Q_OBJECT
private slots:
    void tintAndSummary_data();
    void tintAndSummary();
    void relativeAge_data();
    void relativeAge();
    void jeopardy();
    void activeSide_data();
    void activeSide();
    void reconcileDecisions();
};

// The rows fix which state wins when several apply: disabled beats a fresh success, paused beats
// an error, and an error beats a missing success.
void TestLiveAppPresentation::tintAndSummary_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<StatusTint>("tint");
    QTest::addColumn<QString>("summary");

    QTest::newRow("no report") << QString() << StatusTint::off << QStringLiteral("Live App is off");
    QTest::newRow("disabled, fresh success")
        << QStringLiteral(R"({"enabled": false, "running": true, "status": {%1}})").arg(success(5))
        << StatusTint::off << QStringLiteral("Live App is off");
    QTest::newRow("bare report") << QStringLiteral(R"({"enabled": true, "running": true})")
                                 << StatusTint::stale << QStringLiteral("Never synced");
    // 120 s is two whole minutes. The report has no intervalMs, and a success of this age must
    // still count as fresh.
    QTest::newRow("fresh, three Runners, no interval")
        << QStringLiteral(R"({"enabled": true, "running": true, "status": {%1, "staged": 3}})")
               .arg(success(120))
        << StatusTint::fresh << QStringLiteral("3 Runners synced 2 min ago");
    QTest::newRow("fresh, one Runner")
        << on(success(10) + QStringLiteral(R"(, "staged": 1)")) << StatusTint::fresh
        << QStringLiteral("1 Runner synced just now");
    // A missing "staged" is shown as 0 and does not change the tint.
    QTest::newRow("no staged count, no interval")
        << QStringLiteral(R"({"enabled": true, "running": true, "status": {%1}})").arg(success(240))
        << StatusTint::fresh << QStringLiteral("0 Runners synced 4 min ago");
    // "running" being false leaves the tint alone; the recent success decides.
    QTest::newRow("not running but fresh")
        << QStringLiteral(R"({"enabled": true, "running": false, "status": {%1}})").arg(success(1))
        << StatusTint::fresh << QStringLiteral("0 Runners synced just now");
    // The total is staged plus failed, 2 + 1 = 3, and 360 s gives 6 min. The error text goes in
    // brackets after the failure count.
    QTest::newRow("partly failed")
        << on(success(360) +
              QStringLiteral(R"(, "staged": 2, "failed": 1, "lastError": "timeout")"))
        << StatusTint::failed
        << QStringLiteral("2 of 3 Runners synced 6 min ago · 1 failed (timeout)");
    // With a failed count of 0 the summary switches to the other wording: the staged count of 2 is
    // dropped and the age describes the last good sync.
    QTest::newRow("failed, none failing counted")
        << on(success(3600) +
              QStringLiteral(R"(, "staged": 2, "failed": 0, "lastError": "connection refused")"))
        << StatusTint::failed
        << QStringLiteral("Last sync FAILED (connection refused) · last good 1 h ago");
    // The plural follows the total, 1 + 1 = 2, and not the single staged Runner.
    QTest::newRow("one staged, one failed: always plural")
        << on(success(1) + QStringLiteral(R"(, "staged": 1, "failed": 1, "lastError": "x")"))
        << StatusTint::failed << QStringLiteral("1 of 2 Runners synced just now · 1 failed (x)");
    QTest::newRow("empty error is no error")
        << on(success(5) + QStringLiteral(R"(, "staged": 2, "lastError": "")")) << StatusTint::fresh
        << QStringLiteral("2 Runners synced just now");
    // The tint and the summary part ways here: the error sets the colour, while the text reports
    // the missing success and leaves "boom" out.
    QTest::newRow("error without a success")
        << on(QStringLiteral(R"("lastError": "boom")")) << StatusTint::failed
        << QStringLiteral("Never synced");
    // 2 * 86400 + 5 is 172,805 s, which rounds down to 2 whole days.
    QTest::newRow("stale") << on(success(2 * 86400 + 5)) << StatusTint::stale
                           << QStringLiteral("STALE — last synced 2 d ago");
    QTest::newRow("empty status") << on(QString()) << StatusTint::stale
                                  << QStringLiteral("Never synced");
    // Without a pausedReason the summary falls back to the standard sentence.
    QTest::newRow("paused wins over failed")
        << on(success(5) + QStringLiteral(R"(, "paused": true, "lastError": "boom")"))
        << StatusTint::paused << QStringLiteral("Paused — the cloud fallback is the active side");
    QTest::newRow("paused with a reason")
        << on(QStringLiteral(R"("paused": true, "pausedReason": "failover forced")"))
        << StatusTint::paused << QStringLiteral("Paused — failover forced");
    // The two blanks count as a reason, so they appear as they are and the standard sentence does
    // not replace them.
    QTest::newRow("paused with a blank reason, shown untrimmed")
        << on(QStringLiteral(R"("paused": true, "pausedReason": "  ")")) << StatusTint::paused
        << QStringLiteral("Paused —   ");
    QTest::newRow("paused false counts as not paused")
        << on(success(5) + QStringLiteral(R"(, "paused": false, "staged": 4)")) << StatusTint::fresh
        << QStringLiteral("4 Runners synced just now");
}

// Both functions get the same report and the same noon, so a row shows that colour and text agree
// about one moment.
void TestLiveAppPresentation::tintAndSummary()
{
    QFETCH(QString, json);
    QFETCH(StatusTint, tint);
    QFETCH(QString, summary);
    const std::optional<LiveAppSyncReport> decoded = report(json);
    QCOMPARE(LiveAppSyncPresentation::statusTint(decoded, noon), tint);
    QCOMPARE(LiveAppSyncPresentation::summary(decoded, noon), summary);
}

// The rows sit on both sides of each change of unit. Ages round down, so 3,599 s is 59 min and
// 86,399 s is 23 h.
void TestLiveAppPresentation::relativeAge_data()
{
    QTest::addColumn<QString>("time"); // empty: absent
    QTest::addColumn<QString>("expected");
    QTest::newRow("absent") << QString() << QStringLiteral("never");
    // A date without a time of day counts as unreadable and gives the same answer as an absent
    // time.
    QTest::newRow("bare date") << QStringLiteral("2025-03-01") << QStringLiteral("never");
    QTest::newRow("words") << QStringLiteral("yesterday") << QStringLiteral("never");
    QTest::newRow("59.9 s") << ago(59.9) << QStringLiteral("just now");
    QTest::newRow("60 s") << ago(60) << QStringLiteral("1 min ago");
    QTest::newRow("3,599 s") << ago(3599) << QStringLiteral("59 min ago");
    QTest::newRow("3,600 s") << ago(3600) << QStringLiteral("1 h ago");
    QTest::newRow("86,399 s") << ago(86399) << QStringLiteral("23 h ago");
    QTest::newRow("86,400 s") << ago(86400) << QStringLiteral("1 d ago");
    QTest::newRow("400 days") << ago(400.0 * 86400) << QStringLiteral("400 d ago");
    // ago(-7200) is 14:00, two hours after noon. A negative age must read as "just now" and not as
    // a negative number.
    QTest::newRow("in the future") << ago(-7200) << QStringLiteral("just now");
    QTest::newRow("without fractions")
        << QStringLiteral("2025-03-01T11:55:00Z") << QStringLiteral("5 min ago");
}

void TestLiveAppPresentation::relativeAge()
{
    QFETCH(QString, time);
    QFETCH(QString, expected);
    // The table holds plain strings, so the empty one is turned into nullopt here, and the
    // function is not tested with an empty string.
    const std::optional<QString> given = time.isEmpty() ? std::nullopt : std::optional(time);
    QCOMPARE(LiveAppSyncPresentation::relativeAge(given, noon), expected);
}

void TestLiveAppPresentation::jeopardy()
{
    using LiveAppSyncPresentation::isJeopardized;
    QVERIFY(isJeopardized(StatusTint::failed));
    QVERIFY(isJeopardized(StatusTint::stale));
    QVERIFY(!isJeopardized(StatusTint::off));
    QVERIFY(!isJeopardized(StatusTint::fresh));
    QVERIFY(!isJeopardized(StatusTint::paused));
}

void TestLiveAppPresentation::activeSide_data()
{
    // The type of a streamed value must match its column exactly, hence the rows spell out
    // std::optional<bool> instead of passing a plain bool or nullopt.
    QTest::addColumn<std::optional<bool>>("failbackPending");
    QTest::addColumn<LiveAppActiveSide>("side");
    QTest::newRow("unknown") << std::optional<bool>() << LiveAppActiveSide::unknown;
    QTest::newRow("this computer") << std::optional<bool>(false) << LiveAppActiveSide::mac;
    QTest::newRow("the fallback") << std::optional<bool>(true) << LiveAppActiveSide::sidecar;
}

void TestLiveAppPresentation::activeSide()
{
    QFETCH(std::optional<bool>, failbackPending);
    QFETCH(LiveAppActiveSide, side);
    QCOMPARE(liveAppActiveSide(failbackPending), side);
}

void TestLiveAppPresentation::reconcileDecisions()
{
    using namespace LiveAppReconcileDecision;
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    // Nothing wanted: nothing to send, whatever the guest still lists.
    QVERIFY(!needsResend(true, {}, {a, b}));
    // With the first argument false nothing is sent, even though the wanted and the listed sets
    // differ.
    QVERIFY(!needsResend(false, {a}, {}));
    // Sets compare without order and repeats.
    QVERIFY(!needsResend(true, {a, b}, {b, a, a}));
    // A difference in either direction asks for a resend: a wanted id that is not listed, or a
    // listed id that is not wanted.
    QVERIFY(needsResend(true, {a}, {}));
    QVERIFY(needsResend(true, {a, b}, {a}));
    QVERIFY(needsResend(true, {a}, {a, b}));

    QVERIFY(!needsUnstage(true, true));
    QVERIFY(!needsUnstage(true, false));
    QVERIFY(!needsUnstage(false, false));
    // Of the four combinations this one alone asks for an unstage: not wanted, but still present.
    QVERIFY(needsUnstage(false, true));
}

QTEST_GUILESS_MAIN(TestLiveAppPresentation)
#include "tst_liveapppresentation.moc"
