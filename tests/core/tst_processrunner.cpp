/*
 * Starts real child processes through SpawnProcessRunner and checks what is reported about their
 * output, exit and failures. A request is built as a ToolRun, usually by shell(), and run() waits
 * for its result. A non-zero exit, a crash or a time-out comes back from run() as a ProcessResult,
 * which core::checked or runChecked turns into a ProcessError; a program that cannot start throws
 * from run() already. The last test holds FakeProcessRunner to the same rules, with queued answers
 * in place of processes.
 */
#include "platform/linux/SpawnProcessRunner.h"
#include "support/FakeProcessRunner.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <tuple>

using namespace std::chrono_literals;

namespace {

// Builds a request that passes the script to /bin/sh. The time limit has to be set, because a
// request without one is refused.
core::ToolRun shell(const QString& script, QStringList extra = {})
{
    core::ToolRun request;
    request.title = QStringLiteral("Running the script");
    request.timeLimit = 30s;
    request.program = QStringLiteral("/bin/sh");
    // After -c and the script, the shell takes the next argument as $0. The extra "sh" fills that
    // place, so the first entry of extra arrives as $1 and "$@" holds exactly the extras.
    request.arguments = QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + extra;
    return request;
}

core::ProcessRunner& runnerUnderTest()
{
    // Created on first use and kept until the program exits, so the returned reference stays valid
    // and all tests share one runner.
    static platform::SpawnProcessRunner spawn;
    return spawn;
}

core::ProcessResult run(const core::ToolRun& request)
{
    return testsupport::waitFor(runnerUnderTest().run(request));
}

} // namespace

class TestProcessRunner final : public QObject {
    Q_OBJECT
private slots:
    void standardInputRoundTrip();
    void separateAndMergedOutput();
    void argumentsAreNeverInterpreted();
    void environmentAndWorkingFolder();
    void failureText_data();
    void failureText();
    void timeOutKillsTheProcess();
    void crashIsNotAnExitCode();
    void outputIsKeptWithinTheLimit();
    void programThatCannotStart_data();
    void programThatCannotStart();
    void fakeAnswersInOrderAndRecords();
};

void TestProcessRunner::standardInputRoundTrip()
{
    // Larger than any pipe buffer, with every byte value: input is fed and output drained
    // while the child runs.
    QByteArray input;
    // 3 MiB, cycling through 0 to 255, so null bytes, line ends and bytes that are not valid UTF-8
    // must all survive.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        input.append(char(i % 256));
    core::ToolRun request;
    request.title = QStringLiteral("Copying the input");
    request.program = QStringLiteral("/bin/cat");
    request.standardInput = input;
    request.timeLimit = 60s;
    const auto result = run(request);
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput.size(), input.size());
    QVERIFY(result.standardOutput == input);

    // No input: the child reads end-of-file at once instead of waiting forever.
    request.standardInput.clear();
    // A child left waiting for input would be stopped after 10 seconds and show up as timedOut
    // below.
    request.timeLimit = 10s;
    const auto empty = run(request);
    QVERIFY(!empty.timedOut);
    QVERIFY(empty.succeeded());
    QVERIFY(empty.standardOutput.isEmpty());
}

void TestProcessRunner::separateAndMergedOutput()
{
    // Output alternates between the streams, so the merged run can show whether the order of
    // writing is kept.
    auto request = shell(QStringLiteral("printf out1; printf err1 >&2; printf out2; exit 4"));
    const auto separate = run(request);
    QCOMPARE(separate.exitCode, 4);
    QVERIFY(!separate.succeeded());
    QCOMPARE(separate.standardOutput, QByteArray("out1out2"));
    QCOMPARE(separate.standardError, QByteArray("err1"));
    // errorOutput() picks the stream that holds error text: standard error here, standard output
    // once the two are merged.
    QCOMPARE(separate.errorOutput(), QByteArray("err1"));

    request.mergeOutput = true;
    const auto merged = run(request);
    QCOMPARE(merged.exitCode, 4);
    QCOMPARE(merged.standardOutput, QByteArray("out1err1out2"));
    QVERIFY(merged.standardError.isEmpty());
    QCOMPARE(merged.errorOutput(), QByteArray("out1err1out2"));
}

void TestProcessRunner::argumentsAreNeverInterpreted()
{
    const QStringList tricky{
        QStringLiteral("a b"),  QStringLiteral("$HOME"), QStringLiteral("; touch pwned"),
        QStringLiteral("`id`"), QStringLiteral("*"),     QString(),
        QStringLiteral("'\"")};
    // printf repeats its format for each argument, so each one comes back followed by a bar. The
    // empty argument must show as two bars in a row; if it were dropped, one bar would be missing.
    const auto result = run(shell(QStringLiteral("printf '%s|' \"$@\""), tricky));
    QCOMPARE(QString::fromUtf8(result.standardOutput), tricky.join(u'|') + u'|');
}

void TestProcessRunner::environmentAndWorkingFolder()
{
    const QString folder = testsupport::scratchRoot() + u"/process-wd";
    QVERIFY(QDir().mkpath(folder));
    // Set in the test's own process: the child must inherit it although the request brings a
    // variable of its own, so the request's environment adds to the parent's and does not replace
    // it.
    qputenv("VELMORA_INHERITED", "from parent");
    auto request = shell(QStringLiteral("printf '%s|%s|%s' \"$VELMORA_ADDED\" "
                                        "\"$VELMORA_INHERITED\" \"$(pwd -P)\""));
    request.environment.insert(QStringLiteral("VELMORA_ADDED"), QStringLiteral("added"));
    request.workingDirectory = folder;
    // pwd -P prints the folder with symbolic links resolved, so the expected path has to be
    // resolved as well.
    const QString real = QDir(folder).canonicalPath();
    QCOMPARE(QString::fromUtf8(run(request).standardOutput), u"added|from parent|" + real);
    qunsetenv("VELMORA_INHERITED");
}

void TestProcessRunner::failureText_data()
{
    QTest::addColumn<core::ToolRun>("request");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("exitCode");

    // Descriptions start with the request's title; what follows "failed: " depends on the output
    // and the exit code.
    const QString head = QStringLiteral("Running the script failed: ");
    QTest::newRow("silent failure") << shell(QStringLiteral("exit 3")) << head + u"exit 3" << 3;
    core::ToolRun falseTool;
    falseTool.title = QStringLiteral("Checking");
    falseTool.program = QStringLiteral("/bin/false");
    falseTool.timeLimit = 10s;
    QTest::newRow("false") << falseTool << "Checking failed: exit 1" << 1;
    // Text on standard error takes the place of the exit code, without its surrounding blanks and
    // empty lines. The line on standard output is left out.
    QTest::newRow("error output, trimmed")
        << shell(QStringLiteral("echo ignored; printf '\\n  no space left\\n\\n' >&2; exit 2"))
        << head + u"no space left" << 2;
    // Blanks trim down to nothing, so the description falls back to the exit code.
    QTest::newRow("only blanks on stderr")
        << shell(QStringLiteral("printf ' \\n\\t' >&2; exit 5")) << head + u"exit 5" << 5;
    QTest::newRow("standard output is never told")
        << shell(QStringLiteral("echo the-secret; exit 6")) << head + u"exit 6" << 6;
    // With merged streams, standard output is the only place where error text can be, so here it
    // is quoted, unlike in the row before.
    auto merged = shell(QStringLiteral("echo fatal: not a repository; exit 128"));
    merged.mergeOutput = true;
    QTest::newRow("merged output") << merged << head + u"fatal: not a repository" << 128;
    // Of much output, the last lines: the last 1000 characters, counted from the end.
    QTest::newRow("the last lines of much output")
        << shell(QStringLiteral("for i in $(seq 1 500); do echo \"line $i\" >&2; done; exit 1"))
        << head + u"9\n" +
               [] { // the end of "line 389"
                   QStringList lines;
                   for (int i = 390; i <= 500; ++i)
                       lines.append(u"line " + QString::number(i));
                   return lines.join(u'\n');
               }()
        << 1;
}

void TestProcessRunner::failureText()
{
    QFETCH(core::ToolRun, request);
    QFETCH(QString, description);
    QFETCH(int, exitCode);
    core::ProcessRunner& runner = runnerUnderTest();
    try {
        testsupport::waitFor(runner.runChecked(request));
        QFAIL("runChecked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.description(), description);
        QCOMPARE(error.kind(), core::ProcessError::Kind::Failed);
        // The exit code stays available on the error even when the description quotes output
        // instead.
        QCOMPARE(error.exitCode(), exitCode);
        QCOMPARE(error.program(), request.program);
    }

    // A successful run passes through unchanged.
    auto ok = shell(QStringLiteral("printf done; printf warning >&2"));
    // Text on standard error is no failure in itself; with exit code 0 both streams are handed
    // back.
    const auto result = testsupport::waitFor(runner.runChecked(ok));
    QCOMPARE(result.standardOutput, QByteArray("done"));
    QCOMPARE(result.standardError, QByteArray("warning"));
}

void TestProcessRunner::timeOutKillsTheProcess()
{
    // exec replaces the shell with sleep, so the process that was started is the one sleeping.
    // Without it sleep could be a separate child of the shell, one that holds the output open.
    auto request = shell(QStringLiteral("printf started; exec sleep 30"));
    request.timeLimit = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = run(request);
    // The bound is wide enough for a slow machine, yet well below the 30 seconds the sleep would
    // take if nobody stopped it.
    QVERIFY(elapsed.elapsed() < 10'000);
    QVERIFY(result.timedOut);
    // A killed process ends by a signal and so counts as Crashed. Callers need timedOut to tell
    // this from a crash of the program's own.
    QCOMPARE(result.exitStatus, core::ProcessResult::ExitStatus::Crashed);
    // What the child wrote before it was killed is kept.
    QCOMPARE(result.standardOutput, QByteArray("started"));
    QVERIFY(!result.succeeded());
    try {
        // Judges the result already at hand without a second run; the request supplies the title
        // and the limit for the message.
        core::checked(result, request);
        QFAIL("checked did not throw");
    } catch (const core::ProcessError& error) {
        // The time-out takes precedence over the Crashed exit status.
        QCOMPARE(error.kind(), core::ProcessError::Kind::TimedOut);
        QCOMPARE(error.description(),
                 QStringLiteral("Running the script failed: timed out after 200 ms"));
    }

    // A time-out that does not pass changes nothing.
    auto quick = shell(QStringLiteral("printf quick"));
    quick.timeLimit = 30s;
    const auto fine = run(quick);
    QVERIFY(!fine.timedOut);
    QVERIFY(fine.succeeded());
}

void TestProcessRunner::crashIsNotAnExitCode()
{
    // $$ is the shell's own process id, so the started process itself dies by the signal.
    const core::ToolRun crashing = shell(QStringLiteral("kill -SEGV $$"));
    const auto result = run(crashing);
    QCOMPARE(result.exitStatus, core::ProcessResult::ExitStatus::Crashed);
    QVERIFY(!result.timedOut);
    try {
        core::checked(result, crashing);
        QFAIL("checked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.kind(), core::ProcessError::Kind::Crashed);
        QCOMPARE(error.description(), QStringLiteral("Running the script failed: crashed"));
    }
}

void TestProcessRunner::outputIsKeptWithinTheLimit()
{
    // 3 MB on each stream: the beginning and the end are kept, the middle counted.
    auto request = shell(QStringLiteral(
        "echo START; yes abc | head -c 3000000; echo END; "
        "echo ERR >&2; yes xyz | head -c 3000000 >&2; echo LAST >&2"));
    request.outputLimit = 64 * 1024;
    const auto result = run(request);
    // Going over the output limit shortens what is kept but does not make the run a failure.
    QVERIFY(result.succeeded());
    const std::tuple<QByteArray, QByteArray, QByteArray> streams[] = {
        {result.standardOutput, "START\nabc\n", "abc\nEND\n"},
        {result.standardError, "ERR\nxyz\n", "xyz\nLAST\n"}};
    for (const auto& [stream, head, tail] : streams) {
        // The 256 bytes on top leave room for the note that stands in for the left-out middle.
        QVERIFY2(stream.size() <= 64 * 1024 + 256,
                 QByteArray::number(stream.size()).constData());
        QVERIFY2(stream.startsWith(head), stream.left(40).constData());
        QVERIFY2(stream.endsWith(tail), stream.right(40).constData());
        QVERIFY(stream.contains(" bytes of output left out "));
    }

    // Without a limit every byte is kept.
    request.outputLimit.reset();
    const auto whole = run(request);
    // START and END with their line feeds add 6 + 4 bytes to the 3000000.
    QCOMPARE(whole.standardOutput.size(), qsizetype(3000000 + 10));
    QVERIFY(!whole.standardOutput.contains(" bytes of output left out "));
}

void TestProcessRunner::programThatCannotStart_data()
{
    QTest::addColumn<core::ToolRun>("request");
    QTest::addColumn<QString>("reason");

    core::ToolRun missing = shell(QStringLiteral("true"));
    missing.program = QStringLiteral("/nonexistent/velmora-tool");
    // Input is given although nothing will read it: the error must still be the failure to start,
    // not one from writing the input.
    missing.standardInput = "ignored";
    QTest::newRow("missing binary") << missing << "No such file";

    // Never looked up: a name alone could be any program of that name on PATH.
    core::ToolRun byName = shell(QStringLiteral("true"));
    byName.program = QStringLiteral("sh");
    QTest::newRow("a name, not a path") << byName << "absolute path";

    core::ToolRun unlimited = shell(QStringLiteral("true"));
    // Zero does not mean unlimited; such a request is refused before anything runs.
    unlimited.timeLimit = 0ms;
    QTest::newRow("no time limit") << unlimited << "no time limit";

    const QString plain = testsupport::scratchRoot() + u"/not-executable";
    QFile file(plain);
    // A new file gets no execute permission, so it exists at an absolute path but cannot be run.
    // It is written here because the rows are built before the test that uses them.
    if (file.open(QIODevice::WriteOnly))
        file.write("#!/bin/sh\n");
    file.close();
    core::ToolRun notExecutable = shell(QStringLiteral("true"));
    notExecutable.program = plain;
    notExecutable.arguments.clear();
    // The first letter is left out so that the match works with either case.
    QTest::newRow("not executable") << notExecutable << "ermission";

    core::ToolRun badFolder = shell(QStringLiteral("true"));
    badFolder.workingDirectory = testsupport::scratchRoot() + u"/no/such/folder";
    QTest::newRow("missing working folder") << badFolder << "";
}

void TestProcessRunner::programThatCannotStart()
{
    QFETCH(core::ToolRun, request);
    QFETCH(QString, reason);
    core::ProcessRunner& runner = runnerUnderTest();
    try {
        // This is plain run(), not runChecked(): without a process there is no result to return,
        // so the error has to come from here.
        testsupport::waitFor(runner.run(request));
        QFAIL("run did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.kind(), core::ProcessError::Kind::FailedToStart);
        QCOMPARE(error.program(), request.program);
        const QString text = error.description();
        QVERIFY2(text.contains(request.program), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        QVERIFY2(text.size() > QStringLiteral("could not start : ").size() + request.program.size(),
                 qPrintable(text));
    }
}

void TestProcessRunner::fakeAnswersInOrderAndRecords()
{
    testsupport::FakeProcessRunner fake;
    fake.enqueue(testsupport::FakeProcessRunner::succeeded("v1.2\n"));
    fake.enqueue(testsupport::FakeProcessRunner::exited(1, {}, "no remote\n"));
    fake.enqueueError(testsupport::FakeProcessRunner::cannotStart(QStringLiteral("age")));
    // The handler answers once the queue is empty. It returns the number of arguments as the exit
    // code, which shows that it was given the actual request.
    fake.setHandler([](const core::ToolRun& request) {
        return testsupport::FakeProcessRunner::exited(request.arguments.size(), "handled");
    });

    core::ToolRun git;
    git.title = QStringLiteral("Asking git");
    git.program = QStringLiteral("/usr/bin/git");
    git.timeLimit = 10s;
    git.arguments = QStringList{QStringLiteral("--version")};
    QCOMPARE(testsupport::waitFor(fake.runChecked(git)).standardOutput, QByteArray("v1.2\n"));

    git.arguments = QStringList{QStringLiteral("remote"), QStringLiteral("show")};
    // The next queued answer has its text in standard error alone. With merged output that stream
    // is not consulted, so the message is left with the exit code.
    git.mergeOutput = true;
    try {
        testsupport::waitFor(fake.runChecked(git));
        QFAIL("runChecked did not throw");
    } catch (const core::ProcessError& error) {
        // stderr is not in merged output
        QCOMPARE(error.description(), QStringLiteral("Asking git failed: exit 1"));
    }

    // A copy of git as it stands now, so it keeps the two arguments and the merged output.
    core::ToolRun age = git;
    age.title = QStringLiteral("Encrypting");
    age.program = QStringLiteral("/usr/bin/age");
    try {
        testsupport::waitFor(fake.runChecked(age));
        QFAIL("runChecked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.kind(), core::ProcessError::Kind::FailedToStart);
        // The name in the message is the one given to cannotStart, not the path in the request;
        // the title does come from the request.
        QCOMPARE(
            error.description(),
            QStringLiteral("Encrypting failed: could not start age: No such file or directory"));
    }
    QCOMPARE(fake.pendingAnswers(), 0);

    const auto handled = testsupport::waitFor(fake.run(git));
    // The queue is used up, so this is the handler's answer for the arguments "remote" and "show".
    QCOMPARE(handled.exitCode, 2);
    QCOMPARE(handled.standardOutput, QByteArray("handled"));

    // Three calls of runChecked and one of run are recorded, including the one answered with a
    // failure to start.
    QCOMPARE(fake.requests().size(), size_t(4));
    // git has not changed since the second call, so the record must equal it in every compared
    // field.
    QCOMPARE(fake.requests().at(1), git);
    QCOMPARE(fake.requests().at(2).program, QStringLiteral("/usr/bin/age"));

    // What the real runner refuses the fake refuses too, before taking an answer: callers'
    // tests catch a program named without its path, or a run without a time limit.
    fake.enqueue(testsupport::FakeProcessRunner::succeeded());
    core::ToolRun byName = git;
    byName.program = QStringLiteral("git");
    core::ToolRun unlimited = git;
    unlimited.timeLimit = 0ms;
    for (const core::ToolRun& refused : {byName, unlimited})
        QVERIFY_THROWS_EXCEPTION(core::ProcessError, testsupport::waitFor(fake.run(refused)));
    // Both refused requests left the queued answer in place for a valid one.
    QCOMPARE(fake.pendingAnswers(), 1);

    testsupport::FakeProcessRunner silent;
    // With neither an answer nor a handler the fake throws rather than inventing a success, so an
    // unexpected run shows up in the test that caused it.
    QVERIFY_THROWS_EXCEPTION(core::ProcessError, testsupport::waitFor(silent.run(git)));
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
