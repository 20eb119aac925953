// The controller's console shell on a scripted machine: attaching, carrying text, and the stop
// sent through it.

#include "VMControllerFixture.h"

#include "hosting/APIBridge.h"
#include "hosting/DiskImageLease.h"
#include "support/ManualClock.h"
#include "support/TestPaths.h"

#include <QTcpServer>
#include <QTest>

#include <sys/socket.h>

using hosting::DiskImageLease;
using hosting::VMController;
using hosting::VMState;
using testsupport::FakeVirtualMachine;
using namespace std::chrono_literals;

// Each case shapes the scripted machine through m_script before the controller uses it and reads
// the outcome from m_recorder. Retry and grace delays pass only when a case advances m_sleeper, so
// they cost no real time and can be counted exactly.
class TestVMControllerShell final : public vmtest::ControllerFixture {
    Q_OBJECT
private slots:
    void init() { ControllerFixture::init(); }
    void cleanup() { ControllerFixture::cleanup(); }

    void shellWaitsForRunning();
    void shellAttachesAfterRefusedAttempts();
    void shellGivesUpWithoutRetries();
    void shellReconnectsAfterADrop();
    void shellCarriesTextBothWays();
    void shellDeliversLongInputInOrder();
    void stopSendsPowerOffThroughTheShell();
    void wedgedShellCannotBlockTheStop();
    void bridgeThatCannotListenStopsTheMachine();
};

// ---- Console shell -----------------------------------------------------------------------

void TestVMControllerShell::shellWaitsForRunning()
{
    // Holding the start keeps the controller in the starting state, so the second connectShell
    // meets a machine that exists but does not run yet.
    m_script->holdStart = true;
    const auto controller = makeController();
    controller->connectShell(VMController::consoleShellPort, 3); // stopped
    controller->start();
    QTRY_COMPARE(m_recorder->lastState(), VMState::starting());
    controller->connectShell(VMController::consoleShellPort, 3); // starting
    QVERIFY(controller->hasActiveMachine());                     // the queue has run both
    // A request made outside the running state is dropped, not queued: there is no attempt on the
    // port, no retry wait and no report of readiness.
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 0);
    QVERIFY(vmtest::sleeps(m_sleeper).empty());
    QVERIFY(m_recorder->ready().isEmpty());
}

void TestVMControllerShell::shellAttachesAfterRefusedAttempts()
{
    // Three refusals and then success: attempts 1 to 3 fail, each is followed by a two-second
    // wait, and attempt 4 attaches.
    m_script->refusals[VMController::consoleShellPort] = 3;
    const auto controller = makeController();
    startRunning(*controller);
    controller->connectShell(VMController::consoleShellPort, 150);
    QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    for (int attempt = 2; attempt <= 4; ++attempt) {
        // Attempt 2 needs one recorded sleep, attempt 3 needs two, and so on. Waiting for the
        // sleep first makes sure the time advanced next falls in a wait that has already begun.
        QTRY_COMPARE(vmtest::sleeps(m_sleeper).size(), size_t(attempt - 1));
        vmtest::advance(m_sleeper, 2s);
        QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), attempt);
    }
    QTRY_COMPARE(m_recorder->ready(), QList<bool>{true});
    // The delay stays at two seconds however many attempts failed, and a successful attach starts
    // no further wait.
    QCOMPARE(vmtest::sleeps(m_sleeper), (std::vector<std::chrono::milliseconds>{2s, 2s, 2s}));
}

void TestVMControllerShell::shellGivesUpWithoutRetries()
{
    // A port in this set is refused each time here, where the case above counts its refusals down
    // to a success.
    m_script->refusedPorts.insert(VMController::consoleShellPort);
    const auto controller = makeController();
    startRunning(*controller);
    // The number counts retries after the first attempt, so 1 allows two attempts with one wait
    // between them.
    controller->connectShell(VMController::consoleShellPort, 1);
    QTRY_COMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    // A refusal with a retry left is silent. False is reported once the last attempt has failed,
    // so a listener sees one result and not each try.
    QVERIFY(m_recorder->ready().isEmpty());
    vmtest::advance(m_sleeper, 2s);
    QTRY_COMPARE(m_recorder->ready(), QList<bool>{false});
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 2);
    QCOMPARE(vmtest::sleeps(m_sleeper), std::vector<std::chrono::milliseconds>{2s});
}

void TestVMControllerShell::shellReconnectsAfterADrop()
{
    const auto controller = makeController();
    startRunning(*controller);
    // attachShell hands over the guest's end of the connection as a descriptor, which the case has
    // to close itself.
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    ::close(guest); // the shell exits in the guest
    QTRY_COMPARE(m_recorder->ready(), (QList<bool>{true, false}));
    // The drop is reported at once, but the controller waits before it dials again, so the count
    // is still the one from the first attach.
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 1);
    vmtest::advance(m_sleeper, 2s);
    QTRY_COMPARE(m_recorder->ready(), (QList<bool>{true, false, true}));
    // The reconnection is a new socket with its own guest end, which is taken here so that it can
    // be closed too.
    const int again = m_script->takeGuestEnd(VMController::consoleShellPort);
    QVERIFY(again >= 0);
    ::close(again);
}

void TestVMControllerShell::shellCarriesTextBothWays()
{
    const auto controller = makeController();
    startRunning(*controller);
    controller->sendShellInput(QStringLiteral("before\n")); // no shell yet: dropped
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    controller->sendShellInput(QStringLiteral("ls \u00e9\n"));
    // The first line read is the one sent after attaching, which shows that the earlier text was
    // neither sent nor kept for later. U+00E9 travels as UTF-8, the two bytes C3 A9.
    QCOMPARE(vmtest::readUntil(guest, "\n"), QByteArray("ls \xc3\xa9\n"));

    QVERIFY(vmtest::writeAll(guest, "ostrel:~$ "));
    QTRY_COMPARE(m_recorder->shell(), QStringLiteral("ostrel:~$ "));
    // A character cut between two reads arrives whole with the second.
    QVERIFY(vmtest::writeAll(guest, "h\xc3"));
    // C3 opens a two-byte character, so the controller holds it back and passes on the h alone.
    QTRY_COMPARE(m_recorder->shell(), QStringLiteral("ostrel:~$ h"));
    // A9 completes U+00E9. E6 97 are the first two of three bytes of U+65E5, so the text stops
    // after the space until A5 arrives.
    QVERIFY(vmtest::writeAll(guest, "\xa9llo \xe6\x97"));
    QTRY_COMPARE(m_recorder->shell(), QStringLiteral("ostrel:~$ h\u00e9llo "));
    // FF can never occur in UTF-8. It becomes one replacement character, and the newline after it
    // still comes through.
    QVERIFY(vmtest::writeAll(guest, "\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe2\x9c\x93 \xff\n"));
    QTRY_COMPARE(m_recorder->shell(),
                 QStringLiteral("ostrel:~$ h\u00e9llo \u65e5\u672c\u8a9e \u2713 \ufffd\n"));
    ::close(guest);
}

void TestVMControllerShell::shellDeliversLongInputInOrder()
{
    // This reader keeps up, but a loaded machine may leave it unscheduled for longer than the
    // short limit the other cases use.
    m_shellStallLimit = 10s;
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    QString text;
    // Counting lines make each stretch of the text different, so a lost, repeated or swapped piece
    // changes the result. One repeated character would hide a swap.
    for (int i = 0; text.size() < 3'000'000; ++i)
        text += QString::number(i) + u'\n';
    controller->sendShellInput(text);
    // Far more than the socket holds: the controller meets a full socket and waits for room.
    const QByteArray received = vmtest::readBytes(guest, text.toUtf8().size());
    // The text holds only digits and newlines, one byte each in UTF-8, so the count of bytes
    // equals the count of QString characters.
    QCOMPARE(received.size(), text.size());
    QVERIFY(received == text.toUtf8());
    ::close(guest);
}

void TestVMControllerShell::stopSendsPowerOffThroughTheShell()
{
    m_script->requestStopError = QStringLiteral("no power button"); // ignored: the command went
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller);
    QVERIFY(guest >= 0);
    m_recorder->recordStop(controller->stop());
    QCOMPARE(vmtest::readUntil(guest, "\n"), QByteArray("sudo -n systemctl poweroff\n"));
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    // The failed stop request does not turn into an error: the controller stays in stopping until
    // the machine reports that the guest has stopped.
    QCOMPARE(m_recorder->lastState(), VMState::stopping());
    onMachine([](FakeVirtualMachine& m) { m.simulateGuestStop(); });
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(vmtest::readUntil(guest), QByteArray()); // closed by the controller
    vmtest::advance(m_sleeper, 20s);
    // Twenty seconds cover both the two-second reconnection delay and the grace period of a guest
    // without runners, so a timer left behind by the stop would have shown itself.
    QCOMPARE(m_script->attempts(VMController::consoleShellPort), 1); // no reconnection
    QCOMPARE(m_recorder->ready(), QList<bool>{true});                // torn down silently
    ::close(guest);
}

void TestVMControllerShell::wedgedShellCannotBlockTheStop()
{
    // The guest ignores the stop request, so the stop can complete only by force, after the grace
    // period.
    m_script->guestStopsOnRequest = false;
    const auto controller = makeController();
    startRunning(*controller);
    const int guest = attachShell(*controller); // the guest never reads it
    QVERIFY(guest >= 0);
    // These 4,194,304 characters are more than the unread socket takes, so shell input is still
    // waiting to be written when the stop begins.
    controller->sendShellInput(QString(4 << 20, u'x'));
    m_recorder->recordStop(controller->stop());
    // The request must reach the machine while that input is stuck. If the stop waited for the
    // shell first, this count would stay at 0.
    QTRY_COMPARE(m_script->requestStopCount(), 1);
    vmtest::advance(m_sleeper, 20s);
    // A forced stop also completes with true and ends in the plain stopped state.
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    QCOMPARE(m_recorder->lastState(), VMState::stopped());
    ::close(guest);
}

void TestVMControllerShell::bridgeThatCannotListenStopsTheMachine()
{
    // Another program holds the local API port.
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The holder listens until the case ends, so the
    // bridge's attempt on the same port fails with EADDRINUSE.
    QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
    const auto controller = makeController();
    startRunning(*controller);
    controller->startAPIBridge(holder.serverPort(), hosting::OstrelConfig::apiGuestPort);

    // Never left running unseen: the machine is stopped, its disk freed, and the bridge's
    // failure is what the stop reports.
    const VMState failed = VMState::error(hosting::OstrelBridgeError::message(EADDRINUSE));
    QTRY_COMPARE(m_recorder->lastState(), failed);
    // The error is the last state and comes after stopping, so whoever sees it can rely on the
    // machine being gone.
    QVERIFY(m_recorder->states().contains(VMState::stopping()));
    QCOMPARE(m_script->requestStopCount(), 1);
    QVERIFY(!controller->hasActiveMachine());
    QVERIFY(leaseIsFree());
    QCOMPARE(controller->state(), failed);

    // A new start begins afresh and, once stopped on request, reports a plain stop.
    startRunning(*controller);
    m_recorder->recordStop(controller->stop());
    QTRY_COMPARE(m_recorder->completions(), QList<bool>{true});
    // The earlier bridge failure must not carry over: a stop after a new start ends in stopped,
    // not in the old error.
    QCOMPARE(m_recorder->lastState(), VMState::stopped());
}

QTEST_GUILESS_MAIN(TestVMControllerShell)

#include "tst_vmcontrollershell.moc"
