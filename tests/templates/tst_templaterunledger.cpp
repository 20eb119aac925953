// The template run ledger over a real preferences file: entries survive a relaunch (a second
// store over the same file), each outcome is handed on once, an entry belongs to its install
// (not to a Runner id that may come back), a cancelled install is reported but never shown,
// and a broken stored value is an empty ledger that the next record replaces.

#include "templates/TemplateRunLedger.h"

#include "platform/Preferences.h"
#include "support/TestPaths.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using TemplateRunLedger::Decision;
using TemplateRunLedger::Entry;

namespace {

// The id doubles as the name and there is one instance, so two summaries made here differ only in
// the id and state that a test passes in.
BucketSummary runner(const QString& id, const QString& state)
{
    BucketSummary summary;
    summary.id = id;
    summary.name = id;
    summary.state = state;
    summary.instances = 1;
    return summary;
}

// What a sweep handed on: the outcomes, then the reports in the order they were sent.
struct Sink {
    QList<Decision> outcomes;
    QList<QPair<QString, bool>> reports;
    // Both callbacks append here. The two typed lists cannot show whether an outcome came before a
    // report, but this shared log can.
    QStringList order;

    // The closure holds a pointer to this Sink, so the Sink must outlive the sweeps and the
    // reports they send. The template id is taken by value because a coroutine must own what it
    // uses; a reference could dangle once the caller has moved on.
    TemplateRunLedger::Report report()
    {
        return [this](QString templateId, bool ok) -> QCoro::Task<> {
            order.append(QStringLiteral("report ") + templateId);
            reports.append({templateId, ok});
            co_return;
        };
    }
    // Unlike the report, this is a plain call with nothing to await, so the decision is copied
    // into the list before the call returns.
    TemplateRunLedger::OnOutcome onOutcome()
    {
        return [this](const Decision& decision) {
            order.append(QStringLiteral("outcome ") + decision.templateId);
            outcomes.append(decision);
        };
    }
};

} // namespace

// The tests share no ledger state: each one opens its own stores on m_file, and a second store on
// the same path stands for a relaunch of the application.
class TestTemplateRunLedger final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and also before each data row. Assigning the new
    // directory destroys the previous one along with its preferences file, so a row never sees
    // entries from the row before it. Only the path is made here; the file does not exist until a
    // store writes it.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>(testsupport::scratchRoot() +
                                                QStringLiteral("/ledger-XXXXXX"));
        m_file = m_dir->path() + QStringLiteral("/preferences.json");
    }

    void decisionsFollowTheRunnerStates_data();
    void decisionsFollowTheRunnerStates();
    void eachOutcomeIsHandedOnOnceAcrossARelaunch();
    void outcomesComeBeforeReportsInListOrder();
    void recordingAgainMakesTheEntryNewAgain();
    void brokenStoredValueIsAnEmptyLedger_data();
    void brokenStoredValueIsAnEmptyLedger();
    void entriesStoredByRunnerIdKeepTheirRunner();
    void aReusedRunnerIdIsNotTheEarlierInstallsRun_data();
    void aReusedRunnerIdIsNotTheEarlierInstallsRun();
    void cancelledInstallIsReportedButNeverShown();

private:
    // Owns the directory on disk, which is removed when this object goes. m_file points inside it
    // and is only usable while it lives.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

void TestTemplateRunLedger::decisionsFollowTheRunnerStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("decided"); // -1 none, 0 failed, 1 ok
    QTest::newRow("running") << "running" << 1;
    QTest::newRow("failed") << "failed" << 0;
    // These states settle nothing. The entry has to stay open, so that a later sweep can still
    // decide it once the Runner is running or has failed.
    for (const char* waiting : {"starting", "degraded", "stopped", "unknown", ""})
        QTest::newRow(waiting) << waiting << -1;
}

void TestTemplateRunLedger::decisionsFollowTheRunnerStates()
{
    QFETCH(QString, state);
    QFETCH(int, decided);
    // The key is the install id, and the Runner is matched through the last field of the entry.
    // Runner a belongs to the open entry install-1, Runner b to install-2, which is already
    // reported, and Runner x to nobody. So the state of a alone settles the result: "failed" must
    // give {a, ghost, false}, "running" {a, ghost, true}.
    const TemplateRunLedger::Ledger ledger{
        {QStringLiteral("install-1"), Entry{QStringLiteral("ghost"), false, QStringLiteral("a")}},
        {QStringLiteral("install-2"), Entry{QStringLiteral("nginx"), true, QStringLiteral("b")}}};
    // A Runner without an entry, a reported entry and an entry whose Runner is gone give none.
    const QList<Decision> decisions =
        TemplateRunLedger::decide(ledger, {runner(QStringLiteral("x"), QStringLiteral("running")),
                                           runner(QStringLiteral("b"), QStringLiteral("running")),
                                           runner(QStringLiteral("a"), state)});
    if (decided < 0)
        QVERIFY(decisions.isEmpty());
    else
        QCOMPARE(decisions,
                 (QList<Decision>{{QStringLiteral("a"), QStringLiteral("ghost"), decided == 1}}));
}

void TestTemplateRunLedger::eachOutcomeIsHandedOnOnceAcrossARelaunch()
{
    Sink sink;
    QString install;
    {
        // The store lives only in this block. It is gone before the loop below opens the next one,
        // so what the loop finds must have come from the file.
        platform::Preferences preferences(m_file);
        // The returned install id is the key of the entry, and it is kept outside the block to
        // find the same entry after the relaunch.
        install =
            TemplateRunLedger::record(QStringLiteral("blog"), QStringLiteral("ghost"), preferences);
        // Still starting when the application quits: nothing is decided.
        QVERIFY(
            TemplateRunLedger::sweep({runner(QStringLiteral("blog"), QStringLiteral("starting"))},
                                     preferences, sink.report(), sink.onOutcome())
                .isEmpty());
    }
    // The next launch sees it running: told once, and never again, also after another launch.
    for (int launch = 0; launch < 2; ++launch) {
        platform::Preferences preferences(m_file);
        // This reads the entry before the sweeps of this launch. In launch 0 it is still
        // unreported; in launch 1 it is already marked, because the sweep of launch 0 saved the
        // mark.
        QCOMPARE(TemplateRunLedger::load(preferences).value(install),
                 (Entry{QStringLiteral("ghost"), launch > 0, QStringLiteral("blog")}));
        // The second sweep sees the same running Runner within one launch. Over both launches that
        // makes four sweeps, which together may give one outcome and one report.
        for (int sweep = 0; sweep < 2; ++sweep)
            TemplateRunLedger::sweep({runner(QStringLiteral("blog"), QStringLiteral("running"))},
                                     preferences, sink.report(), sink.onOutcome());
    }
    // A report is a coroutine and may be sent after the sweep returns, so this check keeps the
    // event loop running while it waits.
    QTRY_COMPARE(sink.reports.size(), 1);
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("ghost"), true));
    QCOMPARE(sink.outcomes,
             (QList<Decision>{{QStringLiteral("blog"), QStringLiteral("ghost"), true}}));
}

void TestTemplateRunLedger::outcomesComeBeforeReportsInListOrder()
{
    platform::Preferences preferences(m_file);
    const QString one =
        TemplateRunLedger::record(QStringLiteral("one"), QStringLiteral("ghost"), preferences);
    const QString two =
        TemplateRunLedger::record(QStringLiteral("two"), QStringLiteral("nginx"), preferences);
    // The ids must differ, or the second record would overwrite the first and the look-ups below
    // would read a single entry.
    QVERIFY(one != two);
    Sink sink;
    // The Runners are passed as two, one, the reverse of the order in which they were recorded.
    // The expected order thus shows that the sweep follows the list it is given, not the ledger.
    const QList<Decision> decisions =
        TemplateRunLedger::sweep({runner(QStringLiteral("two"), QStringLiteral("failed")),
                                  runner(QStringLiteral("one"), QStringLiteral("running"))},
                                 preferences, sink.report(), sink.onOutcome());
    QCOMPARE(decisions.size(), 2);
    QTRY_COMPARE(sink.reports.size(), 2);
    // Both outcomes come before either report: the sweep does not finish one Runner completely
    // before it turns to the next.
    QCOMPARE(sink.order,
             (QStringList{QStringLiteral("outcome nginx"), QStringLiteral("outcome ghost"),
                          QStringLiteral("report nginx"), QStringLiteral("report ghost")}));
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("nginx"), false));
    // Both saved as reported, in one document.
    const TemplateRunLedger::Ledger stored = TemplateRunLedger::load(platform::Preferences(m_file));
    // The load above goes through a second store while the first is still open, so the marks must
    // already be in the file. The flag means "handed on", not "succeeded": nginx failed and is
    // marked as well.
    QCOMPARE(stored.value(one), (Entry{QStringLiteral("ghost"), true, QStringLiteral("one")}));
    QCOMPARE(stored.value(two), (Entry{QStringLiteral("nginx"), true, QStringLiteral("two")}));
}

void TestTemplateRunLedger::recordingAgainMakesTheEntryNewAgain()
{
    platform::Preferences preferences(m_file);
    Sink sink;
    // Both sweeps get this same list. As nothing changes on the Runner's side, a second report can
    // come only from the second record.
    const QList<BucketSummary> running{runner(QStringLiteral("a"), QStringLiteral("running"))};
    TemplateRunLedger::record(QStringLiteral("a"), QStringLiteral("ghost"), preferences);
    TemplateRunLedger::sweep(running, preferences, sink.report(), sink.onOutcome());
    TemplateRunLedger::record(QStringLiteral("a"), QStringLiteral("nginx"), preferences);
    TemplateRunLedger::sweep(running, preferences, sink.report(), sink.onOutcome());
    QTRY_COMPARE(sink.reports.size(), 2);
    QCOMPARE(sink.reports.last(), qMakePair(QStringLiteral("nginx"), true));
}

void TestTemplateRunLedger::brokenStoredValueIsAnEmptyLedger_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("not JSON") << QByteArray("{nope");
    QTest::newRow("not an object") << QByteArray("[1]");
    QTest::newRow("entry lacks reported") << QByteArray(R"({"a":{"templateId":"ghost"}})");
    // Entry a is well formed here and b is not. One bad entry discards the whole ledger; the good
    // one is not salvaged.
    QTest::newRow("one entry of the wrong type") << QByteArray(
        R"({"a":{"templateId":"ghost","reported":false},"b":{"templateId":1,"reported":true}})");
    // A missing bucketId is accepted, as entriesStoredByRunnerIdKeepTheirRunner shows, but one
    // that is present must be a string.
    QTest::newRow("Runner id of the wrong type")
        << QByteArray(R"({"a":{"templateId":"ghost","reported":false,"bucketId":7}})");
    QTest::newRow("cancelled of the wrong type") << QByteArray(
        R"({"a":{"templateId":"ghost","reported":false,"bucketId":"a","cancelled":"yes"}})");
}

void TestTemplateRunLedger::brokenStoredValueIsAnEmptyLedger()
{
    QFETCH(QByteArray, stored);
    platform::Preferences preferences(m_file);
    // Writes straight under the ledger's own key, since record() could not produce these values.
    preferences.setBytes(TemplateRunLedger::storageKey, stored);
    QVERIFY(TemplateRunLedger::load(preferences).isEmpty());
    TemplateRunLedger::record(QStringLiteral("new"), QStringLiteral("nginx"), preferences);
    // Only the values are compared, because the install id is made by record(). A single entry in
    // the list also proves that nothing of the broken value was carried over.
    QCOMPARE(TemplateRunLedger::load(preferences).values(),
             (QList<Entry>{{QStringLiteral("nginx"), false, QStringLiteral("new")}}));
}

void TestTemplateRunLedger::entriesStoredByRunnerIdKeepTheirRunner()
{
    platform::Preferences preferences(m_file);
    preferences.setBytes(TemplateRunLedger::storageKey,
                         R"({"blog":{"templateId":"ghost","reported":false}})");
    // The stored entry has no bucketId, so its key, blog, is taken as the Runner id too. The
    // absent cancelled field counts as false.
    QCOMPARE(
        TemplateRunLedger::load(preferences),
        (TemplateRunLedger::Ledger{{QStringLiteral("blog"), Entry{QStringLiteral("ghost"), false,
                                                                  QStringLiteral("blog")}}}));
    Sink sink;
    // Without that fallback no Runner would match the entry, and its run would never be reported.
    TemplateRunLedger::sweep({runner(QStringLiteral("blog"), QStringLiteral("running"))},
                             preferences, sink.report(), sink.onOutcome());
    QTRY_COMPARE(sink.reports.size(), 1);
}

void TestTemplateRunLedger::aReusedRunnerIdIsNotTheEarlierInstallsRun_data()
{
    // How the template's Runner went before a plain Runner got its id.
    QTest::addColumn<bool>("deleted"); // deleted through the application; else only replaced
    QTest::newRow("deleted") << true;
    QTest::newRow("a new install of the same id") << false;
}

void TestTemplateRunLedger::aReusedRunnerIdIsNotTheEarlierInstallsRun()
{
    QFETCH(bool, deleted);
    platform::Preferences preferences(m_file);
    Sink sink;
    TemplateRunLedger::record(QStringLiteral("node"), QStringLiteral("node-template"), preferences);
    // This Runner has the id of the first install but is not its run. The sweep sees just the id
    // and state, so the ledger itself must no longer link them.
    const QList<BucketSummary> running{runner(QStringLiteral("node"), QStringLiteral("running"))};
    if (deleted) {
        TemplateRunLedger::forget(QStringLiteral("node"), preferences);
        QVERIFY(TemplateRunLedger::load(preferences).isEmpty());
        // A plain Runner named alike comes up with the same id: nobody's run.
        QVERIFY(TemplateRunLedger::sweep(running, preferences, sink.report(), sink.onOutcome())
                    .isEmpty());
        QVERIFY(sink.outcomes.isEmpty());
        return;
    }
    // Another template install gets the id: only its own run is told.
    TemplateRunLedger::record(QStringLiteral("node"), QStringLiteral("ghost"), preferences);
    // The second record took the place of the open node-template entry for this Runner. Had both
    // stayed, this one sweep would have reported two templates.
    TemplateRunLedger::sweep(running, preferences, sink.report(), sink.onOutcome());
    QTRY_COMPARE(sink.reports.size(), 1);
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("ghost"), true));
    QCOMPARE(sink.outcomes.size(), 1);
}

void TestTemplateRunLedger::cancelledInstallIsReportedButNeverShown()
{
    platform::Preferences preferences(m_file);
    Sink sink;
    // cancel() takes this install id, whereas forget() takes the Runner id. The test needs both to
    // address the same entry.
    const QString install =
        TemplateRunLedger::record(QStringLiteral("shop"), QStringLiteral("ghost"), preferences);
    TemplateRunLedger::cancel(install, preferences);
    // Its Runner is deleted before any sweep: the cancelled run is still to be reported.
    TemplateRunLedger::forget(QStringLiteral("shop"), preferences);
    // The start had gone through: the Runner shows running at the sweep, or is already gone.
    const QList<Decision> decided =
        TemplateRunLedger::sweep({runner(QStringLiteral("shop"), QStringLiteral("running"))},
                                 preferences, sink.report(), sink.onOutcome());
    // The result is false although the Runner is running, because the cancellation outweighs the
    // state. The last field marks the decision as cancelled.
    QCOMPARE(decided,
             (QList<Decision>{{QStringLiteral("shop"), QStringLiteral("ghost"), false, true}}));
    QTRY_COMPARE(sink.reports.size(), 1);
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("ghost"), false));
    QVERIFY(sink.outcomes.isEmpty()); // no "is live"
    // Told once; a decided install cannot be cancelled after the fact.
    QVERIFY(TemplateRunLedger::sweep({}, preferences, sink.report(), sink.onOutcome()).isEmpty());
    // The same call left the entry in place earlier, when the cancelled run was still unreported.
    // Now that it has been reported, the entry is removed.
    TemplateRunLedger::forget(QStringLiteral("shop"), preferences);
    QVERIFY(TemplateRunLedger::load(preferences).isEmpty());

    const QString told =
        TemplateRunLedger::record(QStringLiteral("blog"), QStringLiteral("nginx"), preferences);
    TemplateRunLedger::sweep({runner(QStringLiteral("blog"), QStringLiteral("running"))},
                             preferences, sink.report(), sink.onOutcome());
    // The sweep has already decided this install as running, so the cancel must leave the entry as
    // it is.
    TemplateRunLedger::cancel(told, preferences);
    QVERIFY(!TemplateRunLedger::load(preferences).value(told).cancelled);
}

// Runs with a core application and no GUI, which still provides the event loop that the waiting
// checks need.
QTEST_GUILESS_MAIN(TestTemplateRunLedger)
#include "tst_templaterunledger.moc"
