/*
 * Drives coroutines through core::detach and core::KeyedTask on a sleeper whose clock moves only
 * when a test advances it, so a run can be caught in the middle of its wait. Two helper coroutines
 * throw or set a flag after one sleep, while a QObject owner writes what its keyed runs do into a
 * journal kept in the test's own frame. A test starts a run, then changes its key, its owner or
 * the clock, and reads the journal, the flags and the logged warnings. Sleeper and journal are
 * declared ahead of the owner because the runs hold references to them.
 */
#include "core/Detach.h"
#include "core/Error.h"
#include "core/KeyedTask.h"
#include "support/ManualSleeper.h"

#include <QPointer>
#include <QTest>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// With a null sleeper this throws before it ever suspends; otherwise it throws once the sleeper's
// clock has moved one second. The sleeper is not owned and must outlive the run.
QCoro::Task<void> failAfter(testsupport::ManualSleeper* sleeper, int kind)
{
    if (sleeper)
        co_await sleeper->sleep(1s);
    switch (kind) {
    case 0:
        throw core::MessageError(QStringLiteral("disk is full"));
    case 1:
        throw std::runtime_error("bad state");
    default:
        // An int does not derive from std::exception, so only a catch-all handler can take it; the
        // matching row expects "unknown exception".
        throw 42;
    }
}

QCoro::Task<void> finishAfter(testsupport::ManualSleeper& sleeper, bool& finished)
{
    co_await sleeper.sleep(1s);
    finished = true;
}

// What runs of a keyed task did, kept outside the owner so it can be read after the owner died.
struct Journal {
    QStringList events;
};

// A view-like owner: its keyed task loads "details" for a key and shows them.
class Owner final : public QObject {
public:
    Owner(testsupport::ManualSleeper& sleeper, Journal& journal)
        : m_sleeper(sleeper)
        , m_journal(journal)
    {
    }

    bool show(int key)
    {
        // The coroutine reads key through the closure, also after the sleep, so the closure has to
        // live as long as the run does.
        return m_load.setKey(key, [this, key](core::CancelToken token) -> QCoro::Task<void> {
            // Becomes null when the owner is destroyed, which is what lets the resumed run tell
            // whether its members may still be touched.
            QPointer self(this);
            Journal& journal = m_journal; // outlives the owner
            journal.events << QStringLiteral("start %1").arg(key);
            try {
                co_await m_sleeper.sleep(1s, token);
            } catch (const core::CancelledError&) {
                journal.events << QStringLiteral("cancelled %1").arg(key);
                // Passed on so that the run ends as cancelled instead of looking like one that
                // finished.
                throw;
            }
            // Covers two cases: the owner is gone, or it lives but this run was cancelled. The
            // token is a by-value parameter in the coroutine frame, so it can be asked without the
            // owner.
            if (!self || token.isCancelled())
                co_return;
            self->shown = key;
            journal.events << QStringLiteral("shown %1").arg(key);
        });
    }

    core::KeyedTask<int>& load() { return m_load; }
    int shown = 0;

private:
    testsupport::ManualSleeper& m_sleeper;
    Journal& m_journal;
    // Declared last and therefore destroyed first, while the members its runs use still exist.
    core::KeyedTask<int> m_load{this, "load details"};
};

} // namespace

class TestTasks final : public QObject {
    Q_OBJECT
private slots:
    void detachLogsWhatTheTaskThrows_data();
    void detachLogsWhatTheTaskThrows();
    void detachedTaskRunsToItsEnd();

    void keyedTaskRestartsOnlyOnNewKey();
    void keyedTaskCancelledWithItsOwner();
    void keyedTaskHeldOutsideStopsWithOwner();
    void keyedTaskLogsFailures();
};

void TestTasks::detachLogsWhatTheTaskThrows_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("suspends");
    QTest::addColumn<QString>("message");
    // The first two rows expect the same text: a failure before the first suspension and one after
    // the sleep must be logged alike.
    QTest::newRow("core error, at once") << 0 << false << "Velmora: sync up failed: disk is full";
    QTest::newRow("core error, later") << 0 << true << "Velmora: sync up failed: disk is full";
    QTest::newRow("std exception") << 1 << true << "Velmora: sync up failed: bad state";
    QTest::newRow("anything else") << 2 << true << "Velmora: sync up failed: unknown exception";
}

void TestTasks::detachLogsWhatTheTaskThrows()
{
    QFETCH(int, kind);
    QFETCH(bool, suspends);
    QFETCH(QString, message);
    testsupport::ManualSleeper sleeper;
    // Set up before the task starts, since the row that does not suspend can log as early as the
    // detach call.
    QTest::ignoreMessage(QtWarningMsg, message.toUtf8().constData());
    {
        // The name given may be a temporary: detach keeps its own copy.
        QByteArray what("sync up");
        core::detach(failAfter(suspends ? &sleeper : nullptr, kind), what.constData());
        // Overwrites the name before the clock moves, so a late failure that still read these
        // bytes would log "xxxxxxx" instead of "sync up".
        what.fill('x');
    }
    sleeper.advance(1s);
    // ignoreMessage fails the test unless exactly this warning was logged.
}

void TestTasks::detachedTaskRunsToItsEnd()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    testsupport::ManualSleeper sleeper;
    bool finished = false;
    core::detach(finishAfter(sleeper, finished), "finish");
    QVERIFY(!finished);
    sleeper.advance(1s);
    QVERIFY(finished);
}

void TestTasks::keyedTaskRestartsOnlyOnNewKey()
{
    // A cancelled run ends with CancelledError; this makes the test fail if that is logged as a
    // warning.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    testsupport::ManualSleeper sleeper;
    Journal journal;
    Owner owner(sleeper, journal);

    QVERIFY(owner.show(1));
    QVERIFY(!owner.show(1)); // same key: the running load goes on
    QCOMPARE(owner.load().key(), std::optional<int>(1));
    QVERIFY(owner.load().isRunning());
    QVERIFY(owner.show(2));
    // "start 2" comes before "cancelled 1": the new run begins before the old one has resumed with
    // its cancellation, hence the retrying compare.
    QTRY_COMPARE(journal.events, (QStringList{QStringLiteral("start 1"), QStringLiteral("start 2"),
                                              QStringLiteral("cancelled 1")}));
    sleeper.advance(1s);
    QCOMPARE(owner.shown, 2);
    QVERIFY(!owner.load().isRunning());
    QVERIFY(!owner.show(2)); // finished runs are not repeated for the same key

    owner.load().reset();
    QVERIFY(!owner.load().key());
    QVERIFY(owner.show(2));
    sleeper.advance(1s);
    // Three entries from the change of key, "shown 2" from the first advance, then "start 2" and
    // "shown 2" after the reset.
    QCOMPARE(journal.events.size(), 6);
    QCOMPARE(journal.events.last(), QStringLiteral("shown 2"));
}

void TestTasks::keyedTaskCancelledWithItsOwner()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    testsupport::ManualSleeper sleeper;
    Journal journal;
    auto* owner = new Owner(sleeper, journal);
    QVERIFY(owner->show(7));
    delete owner;
    QTRY_COMPARE(journal.events,
                 (QStringList{QStringLiteral("start 7"), QStringLiteral("cancelled 7")}));
    // The cancelled sleep must have left the sleeper, so the advance below has nothing to wake.
    QCOMPARE(sleeper.pendingCount(), 0);
    sleeper.advance(5s);
    QCOMPARE(journal.events.size(), 2);
}

void TestTasks::keyedTaskHeldOutsideStopsWithOwner()
{
    // The task is not a member of the owner: the owner's death must still end the run
    // before it resumes, and later keys must not start runs for a dead owner.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    testsupport::ManualSleeper sleeper;
    auto* owner = new QObject;
    core::KeyedTask<QString> task(owner);
    bool resumed = false;
    bool cancelled = false;
    QVERIFY(
        task.setKey(QStringLiteral("a"),
                    [&sleeper, &resumed, &cancelled](core::CancelToken token) -> QCoro::Task<void> {
                        try {
                            co_await sleeper.sleep(1s, token);
                            resumed = true;
                        } catch (const core::CancelledError&) {
                            cancelled = true;
                            throw;
                        }
                    }));
    delete owner;
    QTRY_VERIFY(cancelled);
    QVERIFY(!resumed);
    QVERIFY(!task.isRunning());
    bool started = false;
    QVERIFY(!task.setKey(QStringLiteral("b"), [&started](core::CancelToken) -> QCoro::Task<void> {
        started = true;
        co_return;
    }));
    QVERIFY(!started);
}

void TestTasks::keyedTaskLogsFailures()
{
    testsupport::ManualSleeper sleeper;
    QObject owner;
    core::KeyedTask<int> task(&owner, "load rating");
    QTest::ignoreMessage(QtWarningMsg, "Velmora: load rating failed: disk is full");
    // A plain function rather than a coroutine: it hands on failAfter's task and ignores the
    // token.
    task.setKey(1, [&sleeper](core::CancelToken) { return failAfter(&sleeper, 0); });
    sleeper.advance(1s);
    QVERIFY(!task.isRunning());
}

QTEST_GUILESS_MAIN(TestTasks)
#include "tst_tasks.moc"
