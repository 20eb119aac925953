#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

// Launches the real application binary the way a user would, on the offscreen platform.
class TestLaunch final : public QObject {
    Q_OBJECT
private slots:
    void printsItsVersion();
    void launchesAndQuitsCleanly();
    void startsHostingOnAPreparedSimulatedGuest();
    void showsItsWindowWhileTheKeyringStalls();
};

void TestLaunch::printsItsVersion()
{
    QProcess app;
    app.start(QStringLiteral(VELMORA_APP_BINARY), {QStringLiteral("--version")});
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY2(app.readAllStandardOutput().startsWith("Velmora "), "version line");
}

void TestLaunch::launchesAndQuitsCleanly()
{
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Provisioning looks for the guest image's manifest: nowhere to be found here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(VELMORA_APP_BINARY),
              {QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY(app.waitForStarted(10000));
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

void TestLaunch::startsHostingOnAPreparedSimulatedGuest()
{
    // The folder the README's run command uses, made by its script.
    const QString folder =
        qEnvironmentVariable("VELMORA_TEST_ROOT", QDir::tempPath()) + QStringLiteral("/prepared");
    QProcess prepare;
    prepare.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/prepare-simulated-guest"), {folder});
    QVERIFY(prepare.waitForFinished(30000));
    QCOMPARE(prepare.exitCode(), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QByteArray& line : prepare.readAllStandardOutput().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromUtf8(line.left(equals)),
                               QString::fromUtf8(line.mid(equals + 1)));
    }
    QCOMPARE(environment.value(QStringLiteral("VELMORA_VM_BACKEND")), QStringLiteral("simulated"));
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    environment.insert(QStringLiteral("VELMORA_GUEST_SIM_PROGRAM"),
                       QStringLiteral(GUEST_SIM_PROGRAM));

    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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

// Run by the ctest entries tst_launch_keyring_silent and tst_launch_keyring_prompt, through
// with-stalled-keyring.sh: the keyring is reachable on the session bus but never answers.
void TestLaunch::showsItsWindowWhileTheKeyringStalls()
{
    if (qEnvironmentVariableIsEmpty("VELMORA_STALLED_KEYRING"))
        QSKIP("needs a session bus whose keyring stalls (tst_launch_keyring_*)");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_WEB_HOST"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
