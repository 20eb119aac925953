/*
 * Runs the built programs as separate processes and judges them from outside, by exit status,
 * printed lines, files left on disk and signals received by an app::SingleInstance inside the
 * test. A test composes an environment, starts the application and waits for a line or file; the
 * process then ends through --quit-after, a signal or a hand-over to a running instance. The
 * launches compete for one single-instance lock, even when their home folders differ, so a process
 * has to be gone before the next test expects a fresh start. Folders come from VELMORA_TEST_ROOT,
 * or the temporary folder when it is unset.
 */
#include "app/RuntimeReset.h"
#include "app/SingleInstance.h"
#include "platform/Preferences.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <unistd.h>

namespace {

// The environment of a prepared simulated guest, as the README's run command makes it.
QProcessEnvironment preparedGuestEnvironment(const QString& folder)
{
    // Failure comes back as an empty environment, which callers check with isEmpty() before they
    // go on. A script that cannot be started ends here too, because waitForFinished() is then
    // false.
    QProcess prepare;
    prepare.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/prepare-simulated-guest"), {folder});
    if (!prepare.waitForFinished(30000) || prepare.exitCode() != 0)
        return {};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& line : prepare.readAllStandardOutput().split('\n')) {
        // Splits at the first equals sign only, so "A=b=c" sets A to "b=c". Requiring a position
        // above 0 skips the empty piece after the last newline and lines without a name.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromUtf8(line.left(equals)),
                               QString::fromUtf8(line.mid(equals + 1)));
    }
    // Set after the script's lines, so these two values win over anything the script or the
    // session gave. The loopback address keeps the launch from asking a real web host.
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VELMORA_GUEST_SIM_PROGRAM"),
                       QStringLiteral(GUEST_SIM_PROGRAM));
    return environment;
}

// Every file and folder under `root`.
QStringList contents(const QString& root)
{
    // Hidden entries are included so that a dot folder counts as something written. Without
    // NoDotAndDotDot even an untouched folder would list its own "." and "..".
    QStringList found;
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        found.append(it.next());
    return found;
}

// The account stand-in as a program on a free port; its base address, or empty.
QUrl startCloudStandIn(QProcess& process)
{
    // Port 0 lets the system pick a free port, so the address is known only from the line the
    // program prints. The caller owns the process and must keep it alive for as long as the
    // address is used.
    process.start(QStringLiteral(CLOUD_SIM_PROGRAM),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    if (!process.waitForStarted(10000))
        return {};
    // Waits for a whole line, since a partial read could cut the address short. The state check
    // ends the loop when the program exits without printing anything.
    while (process.state() == QProcess::Running && !process.canReadLine())
        process.waitForReadyRead(5000);
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    return line.startsWith(u"listening on ") ? QUrl(line.mid(13)) : QUrl();
}

} // namespace

// Launches the real application binary the way a user would, on the offscreen platform.
class TestLaunch final : public QObject {
    Q_OBJECT
private slots:
    void printsItsVersion();
    void launchesAndQuitsCleanly();
    void armedResetWritesItsDiagnosticsReport();
    void startsHostingOnAPreparedSimulatedGuest();
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // for each row it added.
    void laterLaunchHandsOverAndTouchesNothing_data();
    void laterLaunchHandsOverAndTouchesNothing();
    void killedInstanceLeavesNothingInTheWay();
    void quitSignalsStopTheMachineCleanly_data();
    void quitSignalsStopTheMachineCleanly();
    void developmentEnvironment_data();
    void developmentEnvironment();
    void showsItsWindowWhileTheKeyringStalls();
    void signsInThroughTheBrowserAndASecondLaunch();
};

// No quit option is passed: the version request has to end the process by itself, and within the
// time limit.
void TestLaunch::printsItsVersion()
{
    QProcess app;
    app.start(QStringLiteral(VELMORA_APP_BINARY), {QStringLiteral("--version")});
    QVERIFY(app.waitForFinished(30000));
    // Checked before the exit code, because after a crash the exit code has no meaning.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(app.readAllStandardOutput().startsWith("Velmora "), "version line");
}

void TestLaunch::launchesAndQuitsCleanly()
{
    QProcess app;
    // The application's error output goes straight to the test log, while its standard output
    // stays readable through the QProcess.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Provisioning looks for the guest image's manifest: nowhere to be found here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(VELMORA_APP_BINARY),
              {QStringLiteral("--quit-after"), QStringLiteral("300")});
    // Waiting for the start separately tells a binary that cannot run from one that runs but does
    // not quit.
    QVERIFY(app.waitForStarted(10000));
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

// Arms the reset by setting its pending flag in the preferences file that the application will
// read, then launches once and reads the report from the desktop folder.
void TestLaunch::armedResetWritesItsDiagnosticsReport()
{
    const QString home = qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) +
                         QStringLiteral("/reset-launch-home");
    // Reports of an earlier run would break the count of exactly one below, so the home starts out
    // empty.
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home + QStringLiteral("/Desktop")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // Each variable names a folder after itself, for example XDG_CONFIG_HOME becomes home +
    // "/XDG_CONFIG_HOME". The preferences path below relies on this naming.
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(variable), home + u'/' + QLatin1String(variable));
    // A value inherited from the session could send the report to another folder than the Desktop
    // made above.
    environment.remove(QStringLiteral("XDG_DESKTOP_DIR"));
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    {
        // The inner scope ends this object before the launch, so the test no longer holds the
        // preferences when the application opens them.
        platform::Preferences armed(home +
                                    QStringLiteral("/XDG_CONFIG_HOME/Velmora/preferences.json"));
        armed.setBool(app::RuntimeReset::pendingSetting().key, true);
    }
    QProcess launched;
    launched.setProcessEnvironment(environment);
    launched.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launched.start(QStringLiteral(VELMORA_APP_BINARY),
                   {QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY(launched.waitForStarted(10000));
    QVERIFY(launched.waitForFinished(30000));
    QCOMPARE(launched.exitCode(), 0);
    const QStringList reports = QDir(home + QStringLiteral("/Desktop"))
                                    .entryList({QStringLiteral("Velmora-diagnostics-*.txt")});
    // A failed comparison returns from the test, so first() below is not called on an empty list.
    QCOMPARE(reports.size(), 1);
    QFile report(home + QStringLiteral("/Desktop/") + reports.first());
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(report.readAll()).split(u'\n');
    // Only the title and the Reset heading are tied to fixed lines, the first and the fourth. The
    // App section may stand anywhere in the report.
    QCOMPARE(lines.at(0), QStringLiteral("# Velmora diagnostics"));
    QCOMPARE(lines.at(3), QStringLiteral("## Reset"));
    QVERIFY(lines.contains(QStringLiteral("## App")));
}

void TestLaunch::startsHostingOnAPreparedSimulatedGuest()
{
    // What `scripts/dev app` runs the application with on a fresh machine: the simulated guest,
    // prepared in the user's data folder by the script it calls.
    const QString dataHome =
        qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/data-home");
    const QString folder = dataHome + QStringLiteral("/velmora-dev/simulated-guest");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The script prints only those of the four variables that are not set already. An inherited
    // value would therefore be missing from its output and would point the application at another
    // guest.
    for (const char* name : {"TARNWICK_GUEST_DIR", "TARNWICK_SOURCE_DIR", "TARNWICK_HOST_DATA_DIR",
                             "VELMORA_VM_BACKEND"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    QProcess prepare;
    prepare.setProcessEnvironment(environment);
    prepare.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/simulated-guest-env"), {});
    QVERIFY(prepare.waitForFinished(30000));
    QCOMPARE(prepare.exitCode(), 0);
    for (const QByteArray& line : prepare.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromUtf8(line.left(equals)),
                               QString::fromUtf8(line.mid(equals + 1)));
    }
    // Shows that the output was parsed and that the guest lies below this test's data folder. The
    // file checks at the end look in that same folder.
    QCOMPARE(environment.value(QStringLiteral("TARNWICK_GUEST_DIR")),
             folder + QStringLiteral("/guest"));
    QCOMPARE(environment.value(QStringLiteral("VELMORA_VM_BACKEND")), QStringLiteral("simulated"));
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VELMORA_GUEST_SIM_PROGRAM"),
                       QStringLiteral(GUEST_SIM_PROGRAM));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The quit delay is ten times that of the plain launch test, because hosting has to start and
    // write its files before the quit. The wait of 60 seconds then also covers stopping the
    // machine.
    app.start(
        QStringLiteral(VELMORA_APP_BINARY),
        {QStringLiteral("--report-shown"), QStringLiteral("--quit-after"), QStringLiteral("3000")});
    QVERIFY(app.waitForStarted(10000));
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(app.readAllStandardOutput().contains("first window shown"));
    // Provisioning found the prepared guest, hosting started on its own, and the quit stopped
    // the machine cleanly before the process ended.
    QVERIFY(QFile::exists(folder + QStringLiteral("/guest/serial-console.log")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/source/guest-env-overrides.js")));
    QVERIFY(QFile::exists(folder + QStringLiteral("/guest/ubuntu.img.clean-shutdown")));
}

// The urls column holds what the running instance should report as opened. An empty list means
// that a request to show the window is expected instead.
void TestLaunch::laterLaunchHandsOverAndTouchesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("sign-in callback")
        << QStringList{QStringLiteral("velmora://auth/callback?code=abc")}
        << QList<QUrl>{QUrl(QStringLiteral("velmora://auth/callback?code=abc"))};
    QTest::newRow("plain launch") << QStringList{} << QList<QUrl>{};
}

void TestLaunch::laterLaunchHandsOverAndTouchesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QUrl>, urls);
    // This test stands for the running instance.
    app::SingleInstance running;
    // Has to come before the launch: the application hands over only if it finds the lock taken.
    // If some other instance holds it already, the test stops here.
    QCOMPARE(running.claim({}), app::SingleInstance::Role::primary);
    // The spies are connected before the launch because a QSignalSpy records only what is emitted
    // after it was made.
    QSignalSpy received(&running, &app::SingleInstance::argumentsReceived);
    QSignalSpy opened(&running, &app::SingleInstance::urlsReceived);
    QSignalSpy shown(&running, &app::SingleInstance::showWindowRequested);

    // The later launch gets a home of its own, which must stay empty.
    const QString home = qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) +
                         QStringLiteral("/later-launch-home");
    // Cleared first, so that whatever contents() finds at the end was written by this launch.
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    for (const char* variable :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(variable), home + u'/' + QLatin1String(variable));
    QProcess later;
    later.setProcessEnvironment(environment);
    later.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    later.start(QStringLiteral(VELMORA_APP_BINARY), arguments);
    QVERIFY(later.waitForStarted(10000));
    // The receiving instance lives in this process. The QTRY macros keep handling events while
    // they wait, which a blocking waitForFinished() on the child would not do for it.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, 20000);
    QCOMPARE(later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(later.exitCode(), 0);
    // The list arrives without the program name, so the plain launch delivers an empty one.
    QCOMPARE(received.first().first().toStringList(), arguments);
    // The two outcomes exclude each other: a launch with an address gives one urlsReceived and no
    // separate request to show the window, a plain launch the reverse.
    if (urls.isEmpty()) {
        QCOMPARE(shown.count(), 1);
        QCOMPARE(opened.count(), 0);
    } else {
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.first().first().value<QList<QUrl>>(), urls);
        QCOMPARE(shown.count(), 0);
    }
    QCOMPARE(contents(home), QStringList());
}

// SIGKILL cannot be caught, so the first process has no chance to remove its lock and socket. The
// test then claims the role itself and lets another launch find it.
void TestLaunch::killedInstanceLeavesNothingInTheWay()
{
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(VELMORA_APP_BINARY),
                {QStringLiteral("--report-shown"), QStringLiteral("--quit-after"),
                 QStringLiteral("60000")});
    QVERIFY(first.waitForStarted(10000));
    QByteArray output;
    // Output is collected across polls and searched as a whole, because the text may arrive split
    // over two reads.
    QTRY_VERIFY_WITH_TIMEOUT(
        (output += first.readAllStandardOutput()).contains("first window shown"), 20000);
    // Not claimed yet: at this point the object only tells the paths, and the files found there
    // belong to the first process.
    app::SingleInstance probe;
    QVERIFY(QFile::exists(probe.lockPath()));
    QVERIFY(QFile::exists(probe.socketPath()));
    ::kill(pid_t(first.processId()), SIGKILL);
    // The claim below has to meet a dead owner, so the end of the process is awaited, not just the
    // signal sent.
    QVERIFY(first.waitForFinished(10000));

    // Its lock and socket are still there, and are taken over.
    QVERIFY(QFile::exists(probe.lockPath()));
    QCOMPARE(probe.claim({}), app::SingleInstance::Role::primary);
    // Shows that the socket works again after the takeover: a further launch must reach this
    // object, ask for the window and exit with 0.
    QSignalSpy shown(&probe, &app::SingleInstance::showWindowRequested);
    QProcess later;
    later.start(QStringLiteral(VELMORA_APP_BINARY), {});
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, 20000);
    QCOMPARE(later.exitCode(), 0);
}

void TestLaunch::quitSignalsStopTheMachineCleanly_data()
{
    // The number serves twice, as the signal to send and as part of the row's folder name.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestLaunch::quitSignalsStopTheMachineCleanly()
{
    QFETCH(int, signalNumber);
    // Every row gets its own guest, for example "/signal-15" for SIGTERM on Linux, so rows do not
    // see each other's files.
    const QString folder = qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) +
                           QStringLiteral("/signal-") + QString::number(signalNumber);
    const QProcessEnvironment environment = preparedGuestEnvironment(folder);
    QVERIFY(!environment.isEmpty());
    const QString marker = folder + QStringLiteral("/guest/ubuntu.img.clean-shutdown");
    // A marker left from before would satisfy the last check without any clean stop, so it goes
    // before the launch.
    QFile::remove(marker);

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(VELMORA_APP_BINARY), {QStringLiteral("--report-shown")});
    QVERIFY(app.waitForStarted(10000));
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += app.readAllStandardOutput()).contains("first window shown"),
                             20000);
    // The machine runs once the guest's console has spoken.
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo(folder + QStringLiteral("/guest/serial-console.log")).size() > 0, 20000);
    // Still absent while the machine runs, so its presence at the end must come from the quit.
    QVERIFY(!QFile::exists(marker));

    ::kill(pid_t(app.processId()), signalNumber);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    // The quit went through the coordinator: the machine was stopped, not killed.
    QVERIFY(QFile::exists(marker));
}

void TestLaunch::developmentEnvironment_data()
{
    // What the user set ("name=value" each), and what the script adds ("name=" + folder below
    // the prepared one, or the value itself for the backend).
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<bool>("prepared");
    // The order matters, since the test compares the script's output line by line. The rows below
    // cut out of this list what the user has set: mid(1) drops the guest folder, mid(0, 3) the
    // backend.
    const QStringList all{QStringLiteral("TARNWICK_GUEST_DIR=/guest"),
                          QStringLiteral("TARNWICK_SOURCE_DIR=/source"),
                          QStringLiteral("TARNWICK_HOST_DATA_DIR=/data"),
                          QStringLiteral("VELMORA_VM_BACKEND=simulated")};
    QTest::newRow("nothing set") << QStringList{} << all << true;
    QTest::newRow("the user's own guest folder")
        << QStringList{QStringLiteral("TARNWICK_GUEST_DIR=/srv/guest")} << all.mid(1) << true;
    QTest::newRow("an empty value counts as unset")
        << QStringList{QStringLiteral("TARNWICK_SOURCE_DIR=")} << all << true;
    QTest::newRow("the simulated backend named")
        << QStringList{QStringLiteral("VELMORA_VM_BACKEND=simulated")} << all.mid(0, 3) << true;
    // With a backend other than the simulated one the script adds nothing and prepares no files,
    // yet still exits with 0.
    QTest::newRow("another backend")
        << QStringList{QStringLiteral("VELMORA_VM_BACKEND=qemu")} << QStringList{} << false;
}

void TestLaunch::developmentEnvironment()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, added);
    QFETCH(bool, prepared);
    // Static, because the function is called anew for each row. The folders become dev-env-1,
    // dev-env-2 and so on, so files prepared for one row cannot show up in the row that expects
    // none.
    static int run = 0;
    const QString dataHome = qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) +
                             QStringLiteral("/dev-env-") + QString::number(++run);
    const QString folder = dataHome + QStringLiteral("/velmora-dev/simulated-guest");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TARNWICK_GUEST_DIR", "TARNWICK_SOURCE_DIR", "TARNWICK_HOST_DATA_DIR",
                             "VELMORA_VM_BACKEND"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    // "TARNWICK_SOURCE_DIR=" splits into the name and an empty value, so the variable exists but
    // is empty, which is the case that row is about.
    for (const QString& assignment : given)
        environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));

    QProcess script;
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/simulated-guest-env"), {});
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitCode(), 0);
    QStringList expected;
    for (const QString& assignment : added) {
        const QString name = assignment.section(u'=', 0, 0);
        const QString value = assignment.section(u'=', 1);
        // A value starting with a slash is taken as relative to the prepared folder: "/guest"
        // becomes folder + "/guest". The backend's "simulated" stays as it is.
        expected.append(name + u'=' + (value.startsWith(u'/') ? folder + value : value));
    }
    // Skipping empty parts drops the piece after the final newline, and makes silent output equal
    // to the empty list of the last row.
    QCOMPARE(QString::fromUtf8(script.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts),
             expected);
    // The folder holds what provisioning and the start look for.
    for (const char* file : {"/guest/ubuntu.img", "/guest/seed.img", "/source/server.js"})
        QCOMPARE(QFileInfo::exists(folder + QLatin1String(file)), prepared);
}

// Run by the ctest entries tst_launch_keyring_silent and tst_launch_keyring_prompt, through
// with-stalled-keyring.sh: the keyring is reachable on the session bus but never answers.
void TestLaunch::showsItsWindowWhileTheKeyringStalls()
{
    // The wrapper script sets this variable. In an ordinary run the test is skipped, as without
    // the stalled keyring it would show nothing.
    if (qEnvironmentVariableIsEmpty("VELMORA_STALLED_KEYRING"))
        QSKIP("needs a session bus whose keyring stalls (tst_launch_keyring_*)");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Started before the process, so the measured time includes loading the binary.
    QElapsedTimer clock;
    clock.start();
    app.start(
        QStringLiteral(VELMORA_APP_BINARY),
        {QStringLiteral("--report-shown"), QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY(app.waitForStarted(10000));
    // A keyring call that blocks the start-up holds the window back for as long as the keyring
    // stalls (a minute here, for ever with a prompt); the keyring's own time-out is two seconds.
    // The bound leaves room for a slow sanitizer build on a busy machine.
    QByteArray output;
    // Ends on the text, on the time limit or on the process's exit, so a crash is reported without
    // sitting out the 30 seconds. Each round waits at most half a second before the clock is
    // looked at again.
    while (!output.contains("first window shown") && clock.elapsed() < 30000 &&
           app.state() == QProcess::Running) {
        app.waitForReadyRead(500);
        output += app.readAllStandardOutput();
    }
    QVERIFY2(output.contains("first window shown"),
             qPrintable(QStringLiteral("no window after %1 ms").arg(clock.elapsed())));
    qInfo("window shown after %lld ms", clock.elapsed());
    // The keyring call still pending does not hold the quit back either.
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

// Run by the ctest entry tst_launch_signin, through with-keyring.sh: the account credential
// needs a keyring.
void TestLaunch::signsInThroughTheBrowserAndASecondLaunch()
{
    if (qEnvironmentVariableIsEmpty("VELMORA_KEYRING_SESSION"))
        QSKIP("needs a session bus with a keyring (tst_launch_signin)");
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // A missing keyring session skips the test, but missing desktop tools fail it: the sign-in
    // cannot come back to the application without them.
    if (xdgOpen.isEmpty() || xdgMime.isEmpty())
        QFAIL("xdg-open is missing (scripts/setup.sh installs xdg-utils)");
    const QString root = qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) +
                         QStringLiteral("/browser-sign-in");
    QProcessEnvironment environment = preparedGuestEnvironment(root + QStringLiteral("/guest"));
    QVERIFY(!environment.isEmpty());
    QProcess cloud;
    const QUrl base = startCloudStandIn(cloud);
    QVERIFY(base.isValid());

    // The desktop as a plain Debian session has it: the real xdg-open in its generic mode
    // (no desktop environment named, a display named), this test's throw-away home, and a
    // browser that follows the start page to the "velmora:" address and hands that to
    // xdg-open, which finds the handler the application registered and launches it again.
    const QString bin = root + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    QFile browser(bin + QStringLiteral("/browser"));
    QVERIFY(browser.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // curl runs without -L, so it reports where the start page redirects to instead of following
    // it. Each target is also appended to "opened" beside the script, where the test later reads
    // the callback address.
    browser.write("#!/bin/sh\n"
                  "target=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\") || exit 1\n"
                  "echo \"$target\" >>\"$(dirname \"$0\")/opened\"\n"
                  "exec xdg-open \"$target\"\n");
    // Closing writes the text out and has to come before the script is run: Linux refuses to
    // execute a file that is still open for writing.
    browser.close();
    browser.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ExeOwner);
    for (const char* name :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97")); // offscreen all the same
    environment.insert(QStringLiteral("BROWSER"), browser.fileName());
    environment.insert(QStringLiteral("VELMORA_API_BASE"), base.toString());

    // The account signed in once before (on another computer) and named its project: the
    // naming step offers that name, and the user claims it.
    QProcess before;
    // Asks for the start page without any browser. The redirect address carries the account's uuid
    // and token as query items, which the next request needs.
    before.start(QStringLiteral("curl"),
                 {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                  QStringLiteral("-w"), QStringLiteral("%{redirect_url}"),
                  base.resolved(QUrl(QStringLiteral("api/velmora/apple/start"))).toString()});
    QVERIFY(before.waitForFinished(10000));
    const QUrlQuery earlier(QUrl(QString::fromUtf8(before.readAllStandardOutput())));
    const QString peer = earlier.queryItemValue(QStringLiteral("uuid"));
    QVERIFY(!peer.isEmpty());
    QProcess naming;
    // With -f curl exits with an error code when the server refuses, so the exit code check below
    // shows that the name was accepted.
    naming.start(QStringLiteral("curl"),
                 {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                  QStringLiteral("/dev/null"), QStringLiteral("-H"),
                  u"Authorization: Bearer " + earlier.queryItemValue(QStringLiteral("token")),
                  QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                  QStringLiteral("-d"), QStringLiteral(R"({"new_identifier":"corner-shop"})"),
                  base.resolved(QUrl(u"api/velmora/peer/" + peer + u"/identifier")).toString()});
    QVERIFY(naming.waitForFinished(10000));
    QCOMPARE(naming.exitCode(), 0);

    // The caller owns the process, which must outlive this call. Two names give "--report-account
    // --press continueWithAppleButton --press claimButton"; an empty list presses nothing.
    const auto launch = [&](QProcess& app, const QStringList& presses) {
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{QStringLiteral("--report-account")};
        for (const QString& name : presses)
            arguments << QStringLiteral("--press") << name;
        app.start(QStringLiteral(VELMORA_APP_BINARY), arguments);
        return app.waitForStarted(10000);
    };
    QProcess app;
    QVERIFY(launch(app, {QStringLiteral("continueWithAppleButton"), QStringLiteral("claimButton")}));
    QByteArray output;
    // Adds new output to one buffer shared by the launches, so a line once seen stays findable.
    // The buffer must be cleared before each further launch, or lines of the previous process
    // would count for the new one.
    const auto saw = [&](QProcess& process, const QByteArray& text) {
        output += process.readAllStandardOutput();
        return output.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(saw(app, "gate=signIn sheet=shown content=disabled"), 30000);
    // The launch registered the handler in this home.
    QProcess query;
    // Asked in the same environment as the application, since the handler is registered in this
    // test's home and not in the real one.
    query.setProcessEnvironment(environment);
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/velmora")});
    QVERIFY(query.waitForFinished(10000));
    QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("velmora-url-handler.desktop"));
    // Reached only after the whole round trip: the browser script passes the address to xdg-open,
    // the application starts a second time, and that launch hands the address to this one.
    QTRY_VERIFY2_WITH_TIMEOUT(saw(app, "gate=nameProject"), output.constData(), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(saw(app, "gate=open sheet=hidden content=enabled"),
                              output.constData(), 60000);
    QFile opened(bin + QStringLiteral("/opened"));
    QVERIFY(opened.open(QIODevice::ReadOnly));
    const QUrl callback(QString::fromUtf8(opened.readAll().trimmed()));
    QCOMPARE(callback.scheme(), QStringLiteral("velmora"));
    QVERIFY(!QUrlQuery(callback).queryItemValue(QStringLiteral("state")).isEmpty());
    ::kill(pid_t(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 0);

    // The next launch opens the window at once: the account was kept.
    output.clear();
    QProcess again;
    QVERIFY(launch(again, {}));
    // Waits for a first account line before checking that no sign-in was reported. Without it the
    // check would pass simply because nothing had been printed yet.
    QTRY_VERIFY_WITH_TIMEOUT(saw(again, "account stage="), 30000);
    QVERIFY2(!output.contains("gate=signIn"), output.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(saw(again, "gate=open sheet=hidden content=enabled"),
                              output.constData(), 30000);
    ::kill(pid_t(again.processId()), SIGTERM);
    QVERIFY(again.waitForFinished(60000));

    // An armed full reset wipes the account before the account model reads it: the window
    // opens locked, never unlocked with nothing stored.
    {
        // Finds the preferences where the application does: below XDG_CONFIG_HOME, or below
        // .config in the home folder when that variable is not set.
        platform::Preferences armed(environment.value(QStringLiteral("XDG_CONFIG_HOME"),
                                                      environment.value(QStringLiteral("HOME")) +
                                                          QStringLiteral("/.config")) +
                                    QStringLiteral("/Velmora/preferences.json"));
        // The account's snapshot is there to be wiped.
        QVERIFY(armed.contains(QStringLiteral("io.tovel.tarnwick.velmora.state-v1")));
        armed.setBool(app::RuntimeReset::pendingSetting().key, true);
    }
    output.clear();
    QProcess reset;
    QVERIFY(launch(reset, {}));
    // The locked state is awaited first; then the output collected so far must not contain an open
    // gate, not even a brief one before the lock.
    QTRY_VERIFY2_WITH_TIMEOUT(saw(reset, "gate=signIn sheet=shown"), output.constData(), 30000);
    QVERIFY2(!output.contains("gate=open"), output.constData());
    ::kill(pid_t(reset.processId()), SIGTERM);
    QVERIFY(reset.waitForFinished(60000));
    cloud.terminate();
    cloud.waitForFinished(5000);
}

// The test itself opens no window, so it runs without a GUI application object. It still has the
// event loop that the QTRY waits and the in-process instance need.
QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
