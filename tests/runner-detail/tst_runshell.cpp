// The shell runner of a Runner's test commands, over real processes, and the test section's
// state over a configuration editor.

#include "guest-api/BucketAPIClient.h"
#include "platform/Preferences.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "runner-detail/ConfigEditor.h"
#include "runner-detail/TestRun.h"
#include "runner-detail/TestsState.h"
#include "runners/AppModel.h"
#include "support/FakeProcessRunner.h"
#include "support/SourceFolders.h"
#include "support/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

using namespace std::chrono_literals;
using Verdict = RunnerTest::Verdict;

// Most tests here send shell text through runShell or runTestCommand to real processes and check
// the printed text, the status, the deadline flag and the verdict. The address tests build their
// text with RunnerTest::withPublicURL first and let a real shell show what became of it. The
// editor tests go through TestsState, with the real runner or with a fake one that gives a queued
// answer. Their order matters: set the deadline and the commands, confirm a row, start it, then
// poll until its run is no longer running.
Q_DECLARE_METATYPE(Verdict)

namespace {

// The process is gone, or a zombie nobody reaped yet (it runs no more either way).
bool processEnded(const QString& pid)
{
    // The kernel writes one line here, the pid, the program name in parentheses and then the state
    // letter. A file that cannot be opened is taken as a process that is gone.
    QFile stat(u"/proc/" + pid + u"/stat");
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // A program name may itself hold blanks and parentheses, so the last ')' is the one that ends
    // it. In "4242 (sh) Z 1" it is at index 8, and the state letter is at 8 + 2 = 10.
    const qsizetype close = line.lastIndexOf(')');
    // Text without a ')' counts as still running, so a failed read can't pass for an ended
    // process.
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

// The application's process runner, for the shell runs below.
platform::SpawnProcessRunner& processes()
{
    // Built at the first call and kept until the program ends, so it outlives the editors that the
    // tests create on their stacks with it.
    static platform::SpawnProcessRunner runner;
    return runner;
}

ShellResult shellRun(const QString& command, std::chrono::milliseconds deadline)
{
    return testsupport::waitFor(runShell(processes(), command, deadline));
}

TestCommand command(const QString& label, const QString& text,
                    std::optional<QString> expect = std::nullopt)
{
    // An absent expectation and an empty one are different values here, and the verdict rows below
    // cover both.
    TestCommand test;
    test.label = label;
    test.command = text;
    test.expect = std::move(expect);
    return test;
}

} // namespace

class TestRunShell final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a slot ending in _data before the slot of the same name and then runs that
    // slot once for each row, so the two names must stay in step.
    void output_data();
    void output();
    void verdicts_data();
    void verdicts();
    void backgroundChildEndsAtTheDeadline();
    void shellIgnoringTheStopRequestIsKilled();
    void closedOutputStillWaitsForTheShell();
    void publicAddressSubstitution_data();
    void publicAddressSubstitution();
    void runsKeyedByCommandAndConfirmedFirst();
    void runsThroughTheEditorsRunner_data();
    void runsThroughTheEditorsRunner();
    void rowsRunAtTheSameTime();
    void endlessOutputIsKeptBounded_data();
    void endlessOutputIsKeptBounded();
};

void TestRunShell::output_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("status");
    QTest::newRow("output and status") << "echo hi"
                                       << "hi\n"
                                       << 0;
    // The order a, b, c holds only if both streams are written to the same pipe. Two pipes read
    // separately would lose it.
    QTest::newRow("standard error in the same text") << "echo a; echo b >&2; echo c; exit 3"
                                                     << "a\nb\nc\n"
                                                     << 3;
    QTest::newRow("nothing printed") << "exit 0"
                                     << "" << 0;
    // The shell's printf turns \377 into the byte 0xFF, which never occurs in UTF-8. The readable
    // "ok" in front of it is dropped too.
    QTest::newRow("not UTF-8 reads as empty") << "printf 'ok\\377'"
                                              << "" << 0;
    // The octal bytes 342 234 223 are E2 9C 93, the UTF-8 form of the check mark.
    QTest::newRow("UTF-8 kept") << "printf '\\342\\234\\223 done'"
                                << "✓ done" << 0;
    // $$ is the shell's own pid, so the shell kills itself. A death by signal is reported as 128
    // plus the signal number, here 128 + 9 = 137.
    QTest::newRow("a signal ends it") << "kill -9 $$"
                                      << "" << 137;
    QTest::newRow("unknown command") << "no-such-command-velmora"
                                     << "" << 127;
}

void TestRunShell::output()
{
    QFETCH(QString, command);
    QFETCH(QString, output);
    QFETCH(int, status);
    const ShellResult result = shellRun(command, 10s);
    // Shells word this message differently, so only the shared part is checked and the row's empty
    // output column goes unused. The status 127 is the same for all POSIX shells.
    if (QByteArray(QTest::currentDataTag()) == "unknown command")
        QVERIFY2(result.output.contains(u"not found"), qPrintable(result.output));
    else
        QCOMPARE(result.output, output);
    QCOMPARE(result.status, status);
    QVERIFY(!result.timedOut);
}

void TestRunShell::verdicts_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<std::optional<QString>>("expect");
    QTest::addColumn<Verdict>("verdict");
    QTest::addColumn<QString>("output");
    using E = std::optional<QString>;
    // The output column holds trimmed text: the two leading blanks and the line feed are gone from
    // the result.
    QTest::newRow("expected text around blanks")
        << "printf '  ready\\n'" << E(u"ready"_qs) << Verdict::pass << "ready";
    // With an expected text, the text alone decides and the exit status is ignored.
    QTest::newRow("expected text then status 1")
        << "echo ok; exit 1" << E(u"ok"_qs) << Verdict::pass << "ok";
    QTest::newRow("case differs") << "echo OK" << E(u"ok"_qs) << Verdict::fail << "OK";
    QTest::newRow("standard error judged too")
        << "echo healthy >&2; exit 2" << E(u"healthy"_qs) << Verdict::pass << "healthy";
    QTest::newRow("no expectation, status 0") << "true" << E() << Verdict::pass << "";
    // An empty expectation counts as none, so the status decides. Looked up as text it would be
    // found in any output, and this row would pass.
    QTest::newRow("empty expectation, status 1") << "false" << E(u""_qs) << Verdict::fail << "";
    QTest::newRow("deadline without expectation")
        << "echo partial; sleep 1000" << E() << Verdict::fail << "partial";
    // Text printed before the deadline is still judged, so a command that never ends, such as a
    // server, can pass.
    QTest::newRow("deadline with the expected text printed")
        << "echo partial; sleep 1000" << E(u"partial"_qs) << Verdict::pass << "partial";
}

void TestRunShell::verdicts()
{
    QFETCH(QString, command);
    QFETCH(std::optional<QString>, expect);
    QFETCH(Verdict, verdict);
    QFETCH(QString, output);
    // The 400 ms are meant to run out only in the two rows that sleep; the others have to finish
    // within them.
    const TestRun run = testsupport::waitFor(runTestCommand(processes(), command, expect, 400ms));
    QCOMPARE(run.verdict, verdict);
    QCOMPARE(run.output, output);
    QVERIFY(!run.running);
}

void TestRunShell::backgroundChildEndsAtTheDeadline()
{
    // The background sleep keeps the output pipe open long after the shell is done.
    QElapsedTimer clock;
    clock.start();
    // The shell prints the pid of its background child and exits at once. The child inherited the
    // output pipe, so the end of the output doesn't come before the deadline.
    const ShellResult result = shellRun(QStringLiteral("sleep 1000 & echo $!"), 300ms);
    QVERIFY2(clock.elapsed() < 5000, "the run waited past its deadline");
    // The lower bound shows that the run waited for the pipe and not just for the shell. The upper
    // bound above is far below the 1000 seconds of the sleep, with room for a slow machine.
    QVERIFY(clock.elapsed() >= 300);
    QVERIFY(result.timedOut);
    const QString pid = result.output.trimmed();
    // toInt() gives 0 for text that is no number, so a garbled pid stops the test here and never
    // becomes a path under /proc.
    QVERIFY2(!pid.isEmpty() && pid.toInt() > 0, qPrintable(result.output));
    // The whole group was ended, the background child with it.
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(pid), 2000);
}

void TestRunShell::shellIgnoringTheStopRequestIsKilled()
{
    QElapsedTimer clock;
    clock.start();
    // An ignored signal stays ignored in the programs a shell starts, so the sleep doesn't react
    // to SIGTERM either. Only SIGKILL can end this run, hence the status 128 + 9 = 137.
    const ShellResult result = shellRun(QStringLiteral("trap '' TERM; echo $$; sleep 1000"), 200ms);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(result.timedOut);
    QCOMPARE(result.status, 128 + SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(processEnded(result.output.trimmed()), 2000);
}

void TestRunShell::closedOutputStillWaitsForTheShell()
{
    // The exec closes the shell's last hold on the pipe while the shell lives on. If the end of
    // the output were taken for the end of the run, there would be no timeout and no SIGTERM
    // status, 128 + 15 = 143.
    const ShellResult result =
        shellRun(QStringLiteral("echo before; exec >/dev/null 2>&1; sleep 1000"), 200ms);
    QVERIFY(result.timedOut);
    QCOMPARE(result.output, u"before\n"_qs);
    QCOMPARE(result.status, 128 + SIGTERM);
}

void TestRunShell::publicAddressSubstitution_data()
{
    // Each command prints what it was given for the address; run by the shell it must print
    // the address exactly, whatever it holds and wherever the placeholder stands.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("printed");
    // One slash at the end of the address is dropped, so the slash of "/health" is the only one
    // between host and path.
    QTest::newRow("bare, one slash before the path")
        << "printf %s {{PUBLIC_URL}}/health" << "https://shop.example.net/"
        << "https://shop.example.net/health";
    // Only one slash is dropped: "net//" becomes "net/", and "/health" then makes it
    // "net//health".
    QTest::newRow("two slashes keep one") << "printf %s {{PUBLIC_URL}}/health"
                                          << "https://shop.example.net//"
                                          << "https://shop.example.net//health";
    // printf repeats its format while arguments are left, so each address is printed with its own
    // bar.
    QTest::newRow("twice") << "printf '%s|' {{PUBLIC_URL}} {{PUBLIC_URL}}"
                           << "http://a.test:8080" << "http://a.test:8080|http://a.test:8080|";
    QTest::newRow("no placeholder") << "printf %s done" << "https://a.test" << "done";
    // A shell doesn't run a substitution that comes out of a variable's value. Pasted into the
    // command, the same text would run.
    QTest::newRow("command substitution stays text")
        << "printf %s {{PUBLIC_URL}}" << "https://a.test/$(echo pwned)"
        << "https://a.test/$(echo pwned)";
    QTest::newRow("quote and separator stay text")
        << "printf %s {{PUBLIC_URL}}" << "https://a.test/x';echo pwned;'"
        << "https://a.test/x';echo pwned;'";
    // Inside the command's own quotes the address is still text, never syntax.
    QTest::newRow("in double quotes")
        << "printf %s \"{{PUBLIC_URL}}/health\"" << "https://a.test/\"$(echo pwned)\""
        << "https://a.test/\"$(echo pwned)\"/health";
    // Shells expand no variable inside single quotes, so the replacement has to step out of them
    // for the variable and back in for "/x".
    QTest::newRow("in single quotes")
        << "printf %s '{{PUBLIC_URL}}/x'" << "https://a.test/';echo pwned;'"
        << "https://a.test/';echo pwned;'/x";
    // An unquoted variable would be split at its blanks and its * and ? matched against file
    // names. printf would then print several bracketed words and not one.
    QTest::newRow("spaces and globs stay one word")
        << "printf '[%s]' {{PUBLIC_URL}}" << "https://a.test/ * ?" << "[https://a.test/ * ?]";
    // The shell sees \" here, a literal quote that opens no quoted part. Counting it as an opening
    // quote would get the quoting of the placeholder wrong.
    QTest::newRow("escaped quote before it") << "printf '%s%s' \\\" {{PUBLIC_URL}}"
                                             << "https://a.test" << "\"https://a.test";
}

void TestRunShell::publicAddressSubstitution()
{
    QFETCH(QString, command);
    QFETCH(QString, address);
    QFETCH(QString, printed);
    // The assignment is put in front even of a command without a placeholder, since the check
    // below holds for every row.
    const QString text = RunnerTest::withPublicURL(command, address);
    // The address reaches the command through the variable only.
    QVERIFY(text.startsWith(u"PUBLIC_URL="));
    // Everything from the export on is the command itself, which may name the variable but not
    // carry the address text.
    QVERIFY(!text.mid(text.indexOf(u"; export PUBLIC_URL; ")).contains(u"pwned;'"));
    const ShellResult result = shellRun(text, 10s);
    QCOMPARE(result.output, printed);
    QCOMPARE(result.status, 0);
}

void TestRunShell::runsThroughTheEditorsRunner_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("output");
    QTest::addColumn<Verdict>("verdict");
    QTest::newRow("exit 0") << u"exit 0"_qs << u"ready"_qs << Verdict::pass;
    QTest::newRow("exit 2") << u"exit 2"_qs << u"ready"_qs << Verdict::fail;
    QTest::newRow("a signal ends it") << u"signal 9"_qs << u"ready"_qs << Verdict::fail;
    // Here the shell never ran, so the output column holds the message made from the start error.
    QTest::newRow("the shell cannot start")
        << u"cannot start"_qs << u"Couldn't run: No such file or directory"_qs << Verdict::fail;
}

void TestRunShell::runsThroughTheEditorsRunner()
{
    QFETCH(QString, answer);
    QFETCH(QString, output);
    QFETCH(Verdict, verdict);
    QNetworkAccessManager network;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QString(); }, &network);
    testsupport::SourceFolders sourceFolders;
    AppModel model(client, sourceFolders.dataFolder(QDir::tempPath()), sourceFolders.folders());
    platform::Preferences preferences;
    BucketSummary bucket;
    bucket.id = QStringLiteral("site");
    ConfigEditorInputs inputs;
    inputs.publicURL = QStringLiteral("https://site.example.net/");
    testsupport::FakeProcessRunner runner;
    // The answer has to be queued before the row is started, because the fake runner replies from
    // its queue.
    if (answer == u"cannot start") {
        runner.enqueueError(testsupport::FakeProcessRunner::cannotStart(u"/bin/sh"_qs));
    } else if (answer == u"signal 9") {
        core::ProcessResult killed = testsupport::FakeProcessRunner::exited(9, "ready\n");
        // Marked as crashed, the 9 is read as a signal number and no longer as an exit code.
        killed.exitStatus = core::ProcessResult::ExitStatus::Crashed;
        runner.enqueue(killed);
    } else {
        // The last character of the row's answer is the exit code, "exit 2" giving 2, so this form
        // takes one digit only.
        runner.enqueue(testsupport::FakeProcessRunner::exited(answer.back().digitValue(),
                                                              "ready\n"));
    }
    ConfigEditor editor(model, bucket, inputs, preferences, runner);
    TestsState& tests = editor.part<TestsState>();
    tests.setDeadline(7s);
    editor.setTestCommands({command(u"Health"_qs, u"curl -fsS {{PUBLIC_URL}}/health"_qs)});
    tests.confirm(0);
    QVERIFY(tests.runTest(0));
    // run(0) is empty until a run was started, so it is tested before it is read.
    QTRY_VERIFY(tests.run(0) && !tests.run(0)->running);

    // One shell, the address put in, both streams in one and kept bounded, the row's deadline.
    core::ToolRun expected;
    expected.title = QStringLiteral("Running the test");
    expected.program = QStringLiteral("/bin/sh");
    expected.arguments = QStringList{
        QStringLiteral("-c"), RunnerTest::withPublicURL(u"curl -fsS {{PUBLIC_URL}}/health"_qs,
                                                        u"https://site.example.net/"_qs)};
    expected.mergeOutput = true;
    expected.timeLimit = 7s;
    expected.outputLimit = testOutputLimit;
    QCOMPARE(runner.requests().size(), size_t(1));
    // The request is compared as a whole, so any change to what the editor asks of the runner
    // shows up here.
    QVERIFY(runner.requests().front() == expected);
    QCOMPARE(tests.run(0)->output, output);
    QCOMPARE(tests.run(0)->verdict, verdict);
}

void TestRunShell::runsKeyedByCommandAndConfirmedFirst()
{
    QNetworkAccessManager network;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QString(); }, &network);
    testsupport::SourceFolders sourceFolders;
    AppModel model(client, sourceFolders.dataFolder(QDir::tempPath()), sourceFolders.folders());
    platform::Preferences preferences;
    BucketSummary bucket;
    bucket.id = QStringLiteral("site");
    bucket.name = QStringLiteral("site");
    ConfigEditorInputs inputs;
    inputs.publicURL = QStringLiteral("https://site.example.net/");
    ConfigEditor editor(model, bucket, inputs, preferences, processes());
    TestsState& tests = editor.part<TestsState>();
    tests.setDeadline(5s);

    const TestCommand first = command(u"Home"_qs, u"echo {{PUBLIC_URL}}/health"_qs);
    const TestCommand second = command(u"Quote"_qs, u"echo 'x'"_qs, u"x"_qs);
    editor.setTestCommands({first, second});
    QVERIFY(tests.isShown());
    // The slash at the end of the address is gone, and the variable stands in double quotes of its
    // own. An address of plain characters like this one is assigned without quotes.
    QCOMPARE(tests.command(0), u"PUBLIC_URL=https://site.example.net; export PUBLIC_URL; "
                               u"echo \"${PUBLIC_URL}\"/health"_qs);

    // A command runs only once it was confirmed.
    QVERIFY(tests.needsConfirmation(0));
    // A refused start returns false and leaves no run behind, which the next check relies on.
    QVERIFY(!tests.runTest(0));
    QVERIFY(!tests.run(0));
    tests.confirm(0);
    QVERIFY(!tests.needsConfirmation(0));
    QVERIFY(tests.needsConfirmation(1));

    // Set up after the confirmation, so it counts only what the run itself reports: one signal at
    // the start and one at the end. The refused second start must add none.
    QSignalSpy changed(&tests, &TestsState::testRunsChanged);
    QVERIFY(tests.runTest(0));
    // The row shows as running as soon as runTest returns, before the event loop has handled
    // anything from the process.
    QCOMPARE(tests.run(0), TestRun::started());
    QVERIFY(!tests.runTest(0)); // one run per row at a time
    QTRY_VERIFY(tests.run(0) && !tests.run(0)->running);
    QCOMPARE(tests.run(0)->output, u"https://site.example.net/health"_qs);
    QCOMPARE(tests.run(0)->verdict, Verdict::pass);
    QCOMPARE(changed.count(), 2);

    // A file read again with a command in front: the result stays with its command.
    editor.setTestCommands({second, first});
    QVERIFY(!tests.run(0));
    QCOMPARE(tests.run(1)->output, u"https://site.example.net/health"_qs);
    // The confirmation belongs to the command text, wherever it stands.
    QVERIFY(!tests.needsConfirmation(1));
    QVERIFY(tests.needsConfirmation(0));

    // Without a public address there is nothing to run.
    inputs.publicURL.reset();
    editor.setInputs(inputs);
    QVERIFY(!tests.isShown());
    // The command in row 1 is confirmed and idle, so only the missing address can be the reason
    // for the refusal.
    QVERIFY(!tests.runTest(1));
}

void TestRunShell::rowsRunAtTheSameTime()
{
    QNetworkAccessManager network;
    BucketAPIClient client(
        QUrl(QStringLiteral("http://127.0.0.1:9")), [] { return QString(); }, &network);
    testsupport::SourceFolders sourceFolders;
    AppModel model(client, sourceFolders.dataFolder(QDir::tempPath()), sourceFolders.folders());
    platform::Preferences preferences;
    BucketSummary bucket;
    bucket.id = QStringLiteral("site");
    ConfigEditorInputs inputs;
    inputs.publicURL = QStringLiteral("https://site.example.net");
    ConfigEditor editor(model, bucket, inputs, preferences, processes());
    TestsState& tests = editor.part<TestsState>();
    tests.setDeadline(300ms);
    // The slow row has no expected text, so its deadline makes it fail. The fast row has to finish
    // within the same 300 ms for the checks below to see both states.
    editor.setTestCommands(
        {command(u"Slow"_qs, u"sleep 1000"_qs), command(u"Fast"_qs, u"echo fast"_qs, u"fast"_qs)});
    tests.confirm(0);
    tests.confirm(1);
    QVERIFY(tests.runTest(0));
    QVERIFY(tests.runTest(1));
    QTRY_VERIFY(tests.run(1) && !tests.run(1)->running);
    QVERIFY(tests.run(0)->running); // the slow one still runs
    QCOMPARE(tests.run(1)->verdict, Verdict::pass);
    QTRY_VERIFY(!tests.run(0)->running);
    QCOMPARE(tests.run(0)->verdict, Verdict::fail);
}

void TestRunShell::endlessOutputIsKeptBounded_data()
{
    // Both repeated lines are 4 bytes long, "abc" or one 3-byte character plus a line feed.
    // 40000000 / 4 gives 10000000 whole lines, so END starts on a line of its own.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("tail");
    // 40 MB of output: the beginning and the end are kept, the middle counted.
    QTest::newRow("ASCII") << "echo START; yes abc | head -c 40000000; echo END"
                           << "START\nabc\n"
                           << "abc\nEND\n";
    // Three-byte characters, so that a cut in the middle of one would make it unreadable.
    QTest::newRow("multi-byte")
        << "echo START; yes \"$(printf '\\342\\234\\223')\" | head -c 40000000; echo END"
                                << "START\n✓\n"
                                << "✓\nEND\n";
}

void TestRunShell::endlessOutputIsKeptBounded()
{
    QFETCH(QString, command);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    const ShellResult result = shellRun(command, 20s);
    QVERIFY(!result.timedOut);
    QCOMPARE(result.status, 0);
    // The limit is in bytes, so the text is measured as UTF-8; size() on the QString would count a
    // check mark as 1 and not 3. The extra 256 bytes leave room for the note about the omitted
    // middle.
    QVERIFY2(result.output.toUtf8().size() <= testOutputLimit + 256,
             qPrintable(QString::number(result.output.size())));
    // A character cut in half would make the output invalid UTF-8, and such output reads as empty,
    // so this check would fail.
    QVERIFY(result.output.startsWith(head));
    QVERIFY(result.output.endsWith(tail));
    QVERIFY2(result.output.contains(u" bytes of output left out "),
             qPrintable(result.output.left(80)));
}

// Processes and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(TestRunShell)
#include "tst_runshell.moc"
