#include "core/QProcessRunner.h"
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

core::ProcessRequest shell(const QString& script, QStringList extra = {})
{
    core::ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = QStringList{QStringLiteral("-c"), script, QStringLiteral("sh")} + extra;
    return request;
}

// Both runners keep the same contract: every case runs once over each (the global row).
core::ProcessRunner& runnerUnderTest()
{
    static core::QProcessRunner qprocess;
    static platform::SpawnProcessRunner spawn;
    QFETCH_GLOBAL(QString, runner);
    if (runner == u"spawn")
        return spawn;
    return qprocess;
}

core::ProcessResult run(const core::ProcessRequest& request)
{
    return testsupport::waitFor(runnerUnderTest().run(request));
}

} // namespace

class TestProcessRunner final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data();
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

void TestProcessRunner::initTestCase_data()
{
    QTest::addColumn<QString>("runner");
    QTest::newRow("qprocess") << QStringLiteral("qprocess");
    QTest::newRow("spawn") << QStringLiteral("spawn");
}

void TestProcessRunner::standardInputRoundTrip()
{
    // Larger than any pipe buffer, with every byte value: input is fed and output drained
    // while the child runs.
    QByteArray input;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        input.append(char(i % 256));
    core::ProcessRequest request;
    request.program = QStringLiteral("/bin/cat");
    request.standardInput = input;
    const auto result = run(request);
    QVERIFY(result.succeeded());
    QCOMPARE(result.standardOutput.size(), input.size());
    QVERIFY(result.standardOutput == input);

    // No input: the child reads end-of-file at once instead of waiting forever.
    request.standardInput.clear();
    request.timeout = 10s;
    const auto empty = run(request);
    QVERIFY(!empty.timedOut);
    QVERIFY(empty.succeeded());
    QVERIFY(empty.standardOutput.isEmpty());
}

void TestProcessRunner::separateAndMergedOutput()
{
    auto request = shell(QStringLiteral("printf out1; printf err1 >&2; printf out2; exit 4"));
    const auto separate = run(request);
    QCOMPARE(separate.exitCode, 4);
    QVERIFY(!separate.succeeded());
    QCOMPARE(separate.standardOutput, QByteArray("out1out2"));
    QCOMPARE(separate.standardError, QByteArray("err1"));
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
    const auto result = run(shell(QStringLiteral("printf '%s|' \"$@\""), tricky));
    QCOMPARE(QString::fromUtf8(result.standardOutput), tricky.join(u'|') + u'|');
}

void TestProcessRunner::environmentAndWorkingFolder()
{
    const QString folder = testsupport::scratchRoot() + u"/process-wd";
    QVERIFY(QDir().mkpath(folder));
    qputenv("VELMORA_INHERITED", "from parent");
    auto request = shell(QStringLiteral("printf '%s|%s|%s' \"$VELMORA_ADDED\" "
                                        "\"$VELMORA_INHERITED\" \"$(pwd -P)\""));
    request.environment.insert(QStringLiteral("VELMORA_ADDED"), QStringLiteral("added"));
    request.workingDirectory = folder;
    const QString real = QDir(folder).canonicalPath();
    QCOMPARE(QString::fromUtf8(run(request).standardOutput), u"added|from parent|" + real);

    request.replaceEnvironment = true;
    QCOMPARE(QString::fromUtf8(run(request).standardOutput), u"added||" + real);
    qunsetenv("VELMORA_INHERITED");
}

void TestProcessRunner::failureText_data()
{
    QTest::addColumn<core::ProcessRequest>("request");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("silent failure") << shell(QStringLiteral("exit 3")) << "exit 3" << 3;
    core::ProcessRequest falseTool;
    falseTool.program = QStringLiteral("false"); // found on PATH
    QTest::newRow("false") << falseTool << "exit 1" << 1;
    QTest::newRow("error output, trimmed")
        << shell(QStringLiteral("echo ignored; printf '\\n  no space left\\n\\n' >&2; exit 2"))
        << "no space left" << 2;
    QTest::newRow("only blanks on stderr")
        << shell(QStringLiteral("printf ' \\n\\t' >&2; exit 5")) << "exit 5" << 5;
    auto merged = shell(QStringLiteral("echo fatal: not a repository; exit 128"));
    merged.mergeOutput = true;
    QTest::newRow("merged output") << merged << "fatal: not a repository" << 128;
}

void TestProcessRunner::failureText()
{
    QFETCH(core::ProcessRequest, request);
    QFETCH(QString, description);
    QFETCH(int, exitCode);
    core::ProcessRunner& runner = runnerUnderTest();
    try {
        testsupport::waitFor(runner.runChecked(request));
        QFAIL("runChecked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.description(), description);
        QCOMPARE(error.kind(), core::ProcessError::Kind::Failed);
        QCOMPARE(error.exitCode(), exitCode);
        QCOMPARE(error.program(), request.program);
    }

    // A successful run passes through unchanged.
    auto ok = shell(QStringLiteral("printf done; printf warning >&2"));
    const auto result = testsupport::waitFor(runner.runChecked(ok));
    QCOMPARE(result.standardOutput, QByteArray("done"));
    QCOMPARE(result.standardError, QByteArray("warning"));
}

void TestProcessRunner::timeOutKillsTheProcess()
{
    auto request = shell(QStringLiteral("printf started; exec sleep 30"));
    request.timeout = 200ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto result = run(request);
    QVERIFY(elapsed.elapsed() < 10'000);
    QVERIFY(result.timedOut);
    QCOMPARE(result.exitStatus, core::ProcessResult::ExitStatus::Crashed);
    QCOMPARE(result.standardOutput, QByteArray("started"));
    QVERIFY(!result.succeeded());
    try {
        core::checked(result, request.program);
        QFAIL("checked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.kind(), core::ProcessError::Kind::TimedOut);
        QCOMPARE(error.description(), QStringLiteral("timed out"));
    }

    // A time-out that does not pass changes nothing.
    auto quick = shell(QStringLiteral("printf quick"));
    quick.timeout = 30s;
    const auto fine = run(quick);
    QVERIFY(!fine.timedOut);
    QVERIFY(fine.succeeded());
}

void TestProcessRunner::crashIsNotAnExitCode()
{
    const auto result = run(shell(QStringLiteral("kill -SEGV $$")));
    QCOMPARE(result.exitStatus, core::ProcessResult::ExitStatus::Crashed);
    QVERIFY(!result.timedOut);
    QVERIFY_THROWS_EXCEPTION(core::ProcessError, core::checked(result));
    try {
        core::checked(result);
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.kind(), core::ProcessError::Kind::Crashed);
        QCOMPARE(error.description(), QStringLiteral("crashed"));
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
    QVERIFY(result.succeeded());
    const std::tuple<QByteArray, QByteArray, QByteArray> streams[] = {
        {result.standardOutput, "START\nabc\n", "abc\nEND\n"},
        {result.standardError, "ERR\nxyz\n", "xyz\nLAST\n"}};
    for (const auto& [stream, head, tail] : streams) {
        QVERIFY2(stream.size() <= 64 * 1024 + 256,
                 QByteArray::number(stream.size()).constData());
        QVERIFY2(stream.startsWith(head), stream.left(40).constData());
        QVERIFY2(stream.endsWith(tail), stream.right(40).constData());
        QVERIFY(stream.contains(" bytes of output left out "));
    }

    // Without a limit every byte is kept.
    request.outputLimit.reset();
    const auto whole = run(request);
    QCOMPARE(whole.standardOutput.size(), qsizetype(3000000 + 10));
    QVERIFY(!whole.standardOutput.contains(" bytes of output left out "));
}

void TestProcessRunner::programThatCannotStart_data()
{
    QTest::addColumn<core::ProcessRequest>("request");
    QTest::addColumn<QString>("reason");

    core::ProcessRequest missing;
    missing.program = QStringLiteral("/nonexistent/velmora-tool");
    missing.standardInput = "ignored";
    QTest::newRow("missing binary") << missing << "No such file";

    core::ProcessRequest notOnPath;
    notOnPath.program = QStringLiteral("velmora-no-such-tool");
    QTest::newRow("not on PATH") << notOnPath << "";

    const QString plain = testsupport::scratchRoot() + u"/not-executable";
    QFile file(plain);
    if (file.open(QIODevice::WriteOnly))
        file.write("#!/bin/sh\n");
    file.close();
    core::ProcessRequest notExecutable;
    notExecutable.program = plain;
    QTest::newRow("not executable") << notExecutable << "ermission";

    core::ProcessRequest badFolder = shell(QStringLiteral("true"));
    badFolder.workingDirectory = testsupport::scratchRoot() + u"/no/such/folder";
    QTest::newRow("missing working folder") << badFolder << "";
}

void TestProcessRunner::programThatCannotStart()
{
    QFETCH(core::ProcessRequest, request);
    QFETCH(QString, reason);
    core::ProcessRunner& runner = runnerUnderTest();
    try {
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
    fake.setHandler([](const core::ProcessRequest& request) {
        return testsupport::FakeProcessRunner::exited(request.arguments.size(), "handled");
    });

    core::ProcessRequest git;
    git.program = QStringLiteral("git");
    git.arguments = QStringList{QStringLiteral("--version")};
    QCOMPARE(testsupport::waitFor(fake.runChecked(git)).standardOutput, QByteArray("v1.2\n"));

    git.arguments = QStringList{QStringLiteral("remote"), QStringLiteral("show")};
    git.mergeOutput = true;
    try {
        testsupport::waitFor(fake.runChecked(git));
        QFAIL("runChecked did not throw");
    } catch (const core::ProcessError& error) {
        QCOMPARE(error.description(), QStringLiteral("exit 1")); // stderr is not in merged output
    }

    core::ProcessRequest age;
    age.program = QStringLiteral("age");
    QVERIFY_THROWS_EXCEPTION(core::ProcessError, testsupport::waitFor(fake.run(age)));
    QCOMPARE(fake.pendingAnswers(), 0);

    const auto handled = testsupport::waitFor(fake.run(git));
    QCOMPARE(handled.exitCode, 2);
    QCOMPARE(handled.standardOutput, QByteArray("handled"));

    QCOMPARE(fake.requests().size(), size_t(4));
    QCOMPARE(fake.requests().at(1), git);
    QCOMPARE(fake.requests().at(2).program, QStringLiteral("age"));

    testsupport::FakeProcessRunner silent;
    QVERIFY_THROWS_EXCEPTION(core::ProcessError, testsupport::waitFor(silent.run(age)));
}

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_processrunner.moc"
