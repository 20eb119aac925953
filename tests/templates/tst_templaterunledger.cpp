// The template run ledger over a real preferences file: entries survive a relaunch (a second
// store over the same file), each outcome is handed on once, and a broken stored value is an
// empty ledger that the next record replaces.

#include "templates/TemplateRunLedger.h"

#include "platform/Preferences.h"
#include "support/TestPaths.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

using TemplateRunLedger::Decision;
using TemplateRunLedger::Entry;

namespace {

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
    QStringList order;

    TemplateRunLedger::Report report()
    {
        return [this](QString templateId, bool ok) -> QCoro::Task<> {
            order.append(QStringLiteral("report ") + templateId);
            reports.append({templateId, ok});
            co_return;
        };
    }
    TemplateRunLedger::OnOutcome onOutcome()
    {
        return [this](const Decision& decision) {
            order.append(QStringLiteral("outcome ") + decision.templateId);
            outcomes.append(decision);
        };
    }
};

} // namespace

class TestTemplateRunLedger final : public QObject {
    Q_OBJECT

private slots:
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

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
};

void TestTemplateRunLedger::decisionsFollowTheRunnerStates_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("decided"); // -1 none, 0 failed, 1 ok
    QTest::newRow("running") << "running" << 1;
    QTest::newRow("failed") << "failed" << 0;
    for (const char* waiting : {"starting", "degraded", "stopped", "unknown", ""})
        QTest::newRow(waiting) << waiting << -1;
}

void TestTemplateRunLedger::decisionsFollowTheRunnerStates()
{
    QFETCH(QString, state);
    QFETCH(int, decided);
    const TemplateRunLedger::Ledger ledger{
        {QStringLiteral("a"), Entry{QStringLiteral("ghost"), false}},
        {QStringLiteral("b"), Entry{QStringLiteral("nginx"), true}}};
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
    {
        platform::Preferences preferences(m_file);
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
        QCOMPARE(TemplateRunLedger::load(preferences).value(QStringLiteral("blog")),
                 (Entry{QStringLiteral("ghost"), launch > 0}));
        for (int sweep = 0; sweep < 2; ++sweep)
            TemplateRunLedger::sweep({runner(QStringLiteral("blog"), QStringLiteral("running"))},
                                     preferences, sink.report(), sink.onOutcome());
    }
    QTRY_COMPARE(sink.reports.size(), 1);
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("ghost"), true));
    QCOMPARE(sink.outcomes,
             (QList<Decision>{{QStringLiteral("blog"), QStringLiteral("ghost"), true}}));
}

void TestTemplateRunLedger::outcomesComeBeforeReportsInListOrder()
{
    platform::Preferences preferences(m_file);
    TemplateRunLedger::record(QStringLiteral("one"), QStringLiteral("ghost"), preferences);
    TemplateRunLedger::record(QStringLiteral("two"), QStringLiteral("nginx"), preferences);
    Sink sink;
    const QList<Decision> decisions =
        TemplateRunLedger::sweep({runner(QStringLiteral("two"), QStringLiteral("failed")),
                                  runner(QStringLiteral("one"), QStringLiteral("running"))},
                                 preferences, sink.report(), sink.onOutcome());
    QCOMPARE(decisions.size(), 2);
    QTRY_COMPARE(sink.reports.size(), 2);
    QCOMPARE(sink.order,
             (QStringList{QStringLiteral("outcome nginx"), QStringLiteral("outcome ghost"),
                          QStringLiteral("report nginx"), QStringLiteral("report ghost")}));
    QCOMPARE(sink.reports.first(), qMakePair(QStringLiteral("nginx"), false));
    // Both saved as reported, in one document.
    const TemplateRunLedger::Ledger stored = TemplateRunLedger::load(platform::Preferences(m_file));
    QCOMPARE(stored.value(QStringLiteral("one")), (Entry{QStringLiteral("ghost"), true}));
    QCOMPARE(stored.value(QStringLiteral("two")), (Entry{QStringLiteral("nginx"), true}));
}

void TestTemplateRunLedger::recordingAgainMakesTheEntryNewAgain()
{
    platform::Preferences preferences(m_file);
    Sink sink;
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
    QTest::newRow("one entry of the wrong type") << QByteArray(
        R"({"a":{"templateId":"ghost","reported":false},"b":{"templateId":1,"reported":true}})");
}

void TestTemplateRunLedger::brokenStoredValueIsAnEmptyLedger()
{
    QFETCH(QByteArray, stored);
    platform::Preferences preferences(m_file);
    preferences.setBytes(TemplateRunLedger::storageKey, stored);
    QVERIFY(TemplateRunLedger::load(preferences).isEmpty());
    TemplateRunLedger::record(QStringLiteral("new"), QStringLiteral("nginx"), preferences);
    QCOMPARE(TemplateRunLedger::load(preferences),
             (TemplateRunLedger::Ledger{
                 {QStringLiteral("new"), Entry{QStringLiteral("nginx"), false}}}));
}

QTEST_GUILESS_MAIN(TestTemplateRunLedger)
#include "tst_templaterunledger.moc"
