/*
 * Checks the rules of a stop as plain values, without a machine, a clock or an event loop: how
 * long a guest may take to shut down, what follows from each outcome of a stop, and how a state
 * reads as text. Each check pairs a table function, named with the _data suffix, with a test
 * function that Qt Test runs once for each row. The test function fetches its columns by name, so
 * both must agree on names and types.
 */
#include "hosting/VMStopPolicy.h"

#include <QTest>

#include <limits>

using hosting::VMState;
using hosting::VMStopOutcome;
using hosting::VMStopResolution;
namespace VMStopPolicy = hosting::VMStopPolicy;

class TestVMStopPolicy final : public QObject {
    Q_OBJECT
private slots:
    void gracePeriod_data();
    void gracePeriod();
    void resolutions_data();
    void resolutions();
    void stateText_data();
    void stateText();
};

void TestVMStopPolicy::gracePeriod_data()
{
    QTest::addColumn<int>("runners");
    QTest::addColumn<double>("seconds");
    // A negative count is treated as no runners; without that, -1 would shorten the wait to 5
    // seconds.
    QTest::newRow("-1") << -1 << 20.0;
    QTest::newRow("0") << 0 << 20.0;
    // Each runner adds 15 seconds to the base of 20: one gives 35 and four give 80. Five would
    // give 95, but the limit is 90.
    QTest::newRow("1") << 1 << 35.0;
    QTest::newRow("4") << 4 << 80.0;
    QTest::newRow("5") << 5 << 90.0;
    QTest::newRow("100") << 100 << 90.0;
    // Fifteen times this count does not fit in an int, so the limit has to hold without the sum
    // overflowing first.
    QTest::newRow("int max") << std::numeric_limits<int>::max() << 90.0;
}

void TestVMStopPolicy::gracePeriod()
{
    QFETCH(int, runners);
    QFETCH(double, seconds);
    QCOMPARE(VMStopPolicy::gracefulShutdownSeconds(runners), seconds);
    // Called without a count, the function assumes no runners.
    QCOMPARE(VMStopPolicy::gracefulShutdownSeconds(), 20.0);
}

void TestVMStopPolicy::resolutions_data()
{
    QTest::addColumn<VMStopOutcome>("outcome");
    QTest::addColumn<VMStopResolution>("resolution");
    // A stop confirmed by the guest is the only outcome here without a message for the user.
    QTest::newRow("guest confirmed")
        << VMStopOutcome::guestConfirmed() << VMStopResolution{true, true, true, std::nullopt};
    QTest::newRow("forced") << VMStopOutcome::forced()
                            << VMStopResolution{
                                   true, false, true,
                                   QStringLiteral("Ostrel didn't shut down in time and was "
                                                  "stopped forcefully. It will self-repair on "
                                                  "the next start.")};
    // The reason is set into the sentence as given. This is the one row with all three flags
    // false, matching a disk that stays locked.
    QTest::newRow("force failed")
        << VMStopOutcome::forceFailed(QStringLiteral("The operation couldn't be completed"))
        << VMStopResolution{false, false, false,
                            QStringLiteral("Ostrel could not be stopped: The operation couldn't "
                                           "be completed. The disk remains locked; do not copy "
                                           "or reset it.")};
}

void TestVMStopPolicy::resolutions()
{
    QFETCH(VMStopOutcome, outcome);
    QFETCH(VMStopResolution, resolution);
    QVERIFY(VMStopPolicy::resolution(outcome) == resolution);
}

void TestVMStopPolicy::stateText_data()
{
    QTest::addColumn<VMState>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("stopped") << VMState::stopped() << QStringLiteral("stopped");
    QTest::newRow("starting") << VMState::starting() << QStringLiteral("starting");
    QTest::newRow("running") << VMState::running() << QStringLiteral("running");
    QTest::newRow("stopping") << VMState::stopping() << QStringLiteral("stopping");
    // Quotes, backslashes and newlines in the message are escaped, so the text of a state stays on
    // one line and its closing quote is unambiguous.
    QTest::newRow("error escaped") << VMState::error(QStringLiteral("disk \"a\\b\"\nlocked"))
                                   << QStringLiteral("error(\"disk \\\"a\\\\b\\\"\\nlocked\")");
}

void TestVMStopPolicy::stateText()
{
    QFETCH(VMState, state);
    QFETCH(QString, text);
    QCOMPARE(state.text(), text);
    QVERIFY(state == state);
    // Two errors are equal only if their messages are, so a comparison with an expected error also
    // checks its reason.
    QVERIFY(!(VMState::error(QStringLiteral("a")) == VMState::error(QStringLiteral("b"))));
}

QTEST_APPLESS_MAIN(TestVMStopPolicy)
#include "tst_vmstoppolicy.moc"
