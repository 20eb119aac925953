// Owner authentication through polkit: the exact pkcheck and pkaction command lines, what
// each pkcheck exit status means, a missing tool, and the process subject pkcheck is given.
// polkitd needs the system bus, which the tests do not have, so the tools are played by the
// fake process runner.

#include "platform/linux/PolkitOwnerAuthentication.h"
#include "support/FakeProcessRunner.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <unistd.h>

using platform::OwnerAuthentication;
using platform::PolkitOwnerAuthentication;
using testsupport::FakeProcessRunner;
using Outcome = OwnerAuthentication::Outcome;

// Both types travel through test data columns, which need them known to the meta-type system.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(core::ProcessResult)

namespace {

// The exit code is 0 on purpose: code that looked at it alone would take a crashed pkcheck for an
// authorization.
core::ProcessResult crashed()
{
    core::ProcessResult result = FakeProcessRunner::exited(0);
    result.exitStatus = core::ProcessResult::ExitStatus::Crashed;
    return result;
}

// 9 is none of the exit codes in the pkcheckAnswers rows, so the expected outcome has to come from
// the timedOut flag.
core::ProcessResult timedOut()
{
    core::ProcessResult result = FakeProcessRunner::exited(9);
    result.timedOut = true;
    return result;
}

} // namespace

// Each test that starts a tool queues one answer in the fake runner, lets the real class run to
// its end through waitFor, and then checks the outcome; most also check the recorded command line.
class TestOwnerAuthentication final : public QObject {
    Q_OBJECT
private slots:
    void pkcheckAnswers_data();
    void pkcheckAnswers();
    void missingPkcheckIsUnavailable();
    void canEvaluateAsksForTheAction_data();
    void canEvaluateAsksForTheAction();
    void startTimeFromStat_data();
    void startTimeFromStat();
};

// Only a normal exit with 0 is a success. A refusal and an unanswered prompt both count as failed,
// a dismissed one as cancelled, and whatever kept the question from being asked or answered
// properly as unavailable.
void TestOwnerAuthentication::pkcheckAnswers_data()
{
    QTest::addColumn<core::ProcessResult>("result");
    QTest::addColumn<Outcome>("outcome");
    QTest::newRow("authorized") << FakeProcessRunner::exited(0) << Outcome::success;
    QTest::newRow("not authorized") << FakeProcessRunner::exited(1) << Outcome::failed;
    QTest::newRow("no agent to ask") << FakeProcessRunner::exited(2) << Outcome::unavailable;
    QTest::newRow("dismissed") << FakeProcessRunner::exited(3) << Outcome::cancelled;
    QTest::newRow("malformed options") << FakeProcessRunner::exited(126) << Outcome::unavailable;
    QTest::newRow("error") << FakeProcessRunner::exited(127) << Outcome::unavailable;
    QTest::newRow("crashed") << crashed() << Outcome::unavailable;
    QTest::newRow("left unanswered") << timedOut() << Outcome::failed;
}

void TestOwnerAuthentication::pkcheckAnswers()
{
    QFETCH(core::ProcessResult, result);
    QFETCH(Outcome, outcome);
    FakeProcessRunner runner;
    runner.enqueue(result);
    PolkitOwnerAuthentication authentication(runner);
    QCOMPARE(testsupport::waitFor(
                 authentication.evaluate(u"show your Runner storage recovery phrase"_qs)),
             outcome);

    // Exactly one run: no retry after a bad answer and no pkaction call beforehand.
    QCOMPARE(runner.requests().size(), 1u);
    const core::ToolRun& request = runner.requests().front();
    QCOMPARE(request.program, u"/usr/bin/pkcheck"_qs);
    // This very process, in the race-free "pid,start time,uid" form.
    const qint64 pid = QCoreApplication::applicationPid();
    // The start time of a process does not change, so reading it after evaluate gives the value
    // evaluate saw. The same parser is used on both sides, so this checks how the subject is put
    // together; startTimeFromStat checks the parser against fixed lines.
    QFile stat(u"/proc/self/stat"_qs);
    QVERIFY(stat.open(QIODevice::ReadOnly));
    const std::optional<qulonglong> start =
        PolkitOwnerAuthentication::startTimeFromStat(stat.readAll());
    QVERIFY(start);
    // With pid 4242, start time 987654 and uid 1000 the subject is "4242,987654,1000".
    const QString subject =
        QString::number(pid) + u',' + QString::number(*start) + u',' + QString::number(::getuid());
    QCOMPARE(request.arguments,
             (QStringList{u"--action-id"_qs, u"app.velmora.show-recovery-phrase"_qs,
                          u"--process"_qs, subject, u"--allow-user-interaction"_qs}));
    // The unanswered case can only end through a time limit, so one must be set; its length is
    // left open.
    QVERIFY(request.timeLimit > std::chrono::milliseconds::zero());
}

// Here the tool does not start at all, so there is no exit code to translate; the error has to
// become an outcome too.
void TestOwnerAuthentication::missingPkcheckIsUnavailable()
{
    FakeProcessRunner runner;
    runner.enqueueError(FakeProcessRunner::cannotStart(PolkitOwnerAuthentication::pkcheckProgram));
    PolkitOwnerAuthentication authentication(runner);
    QCOMPARE(testsupport::waitFor(authentication.evaluate(u"show it"_qs)), Outcome::unavailable);
}

void TestOwnerAuthentication::canEvaluateAsksForTheAction_data()
{
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("can");
    QTest::newRow("action known") << true << 0 << true;
    // "No action with action id …", or no polkit authority on the bus.
    QTest::newRow("action unknown or no authority") << true << 1 << false;
    // The exit code is not used when starts is false.
    QTest::newRow("pkaction missing") << false << 0 << false;
}

void TestOwnerAuthentication::canEvaluateAsksForTheAction()
{
    QFETCH(bool, starts);
    QFETCH(int, exitCode);
    QFETCH(bool, can);
    FakeProcessRunner runner;
    if (starts)
        runner.enqueue(FakeProcessRunner::exited(exitCode));
    else
        runner.enqueueError(
            FakeProcessRunner::cannotStart(PolkitOwnerAuthentication::pkactionProgram));
    // The second argument replaces the default action id. Finding it in the pkaction arguments
    // shows that the given id is asked for, not a fixed one.
    PolkitOwnerAuthentication authentication(runner, u"app.velmora.test-action"_qs);
    QCOMPARE(testsupport::waitFor(authentication.canEvaluate()), can);
    QCOMPARE(runner.requests().size(), 1u);
    QCOMPARE(runner.requests().front().program, u"/usr/bin/pkaction"_qs);
    QCOMPARE(runner.requests().front().arguments,
             (QStringList{u"--action-id"_qs, u"app.velmora.test-action"_qs}));
}

void TestOwnerAuthentication::startTimeFromStat_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<bool>("found");
    // The start time is field 22 of the line, the twentieth value after the name, counting S as
    // the first. The name ends at the last closing parenthesis: counted from the first one, "(a) b
    // (c)" would yield 4 instead of 987654.
    const QByteArray tail = " S 1 4242 4242 0 -1 4194560 900 0 0 0 12 3 0 0 20 0 4 0 "
                            "987654 123456789 5000 18446744073709551615\n";
    QTest::newRow("plain") << QByteArray("4242 (velmora)" + tail) << 987654ull << true;
    // A command name may hold blanks and parentheses of its own.
    QTest::newRow("odd name") << QByteArray("4242 (a) b (c)" + tail) << 987654ull << true;
    // Only three values follow the name, so there is no twentieth. The next row has no parentheses
    // to end the name, and the last one has x in the twentieth place; all three must give no value
    // instead of 0.
    QTest::newRow("cut short") << QByteArray("4242 (velmora) S 1 4242") << 0ull << false;
    QTest::newRow("no name") << QByteArray("4242 velmora S 1") << 0ull << false;
    QTest::newRow("not a number") << QByteArray(
                                         "4242 (v) S 1 2 3 0 -1 4 9 0 0 0 1 3 0 0 20 0 4 0 x 1")
                                  << 0ull << false;
}

void TestOwnerAuthentication::startTimeFromStat()
{
    QFETCH(QByteArray, stat);
    QFETCH(qulonglong, start);
    QFETCH(bool, found);
    const std::optional<qulonglong> parsed = PolkitOwnerAuthentication::startTimeFromStat(stat);
    QCOMPARE(parsed.has_value(), found);
    // The optional is empty in the other rows, so it must not be dereferenced there.
    if (found)
        QCOMPARE(*parsed, start);
}

QTEST_GUILESS_MAIN(TestOwnerAuthentication)
#include "tst_ownerauthentication.moc"
