#include <QProcess>
#include <QTest>

// Launches the real application binary the way a user would, on the offscreen platform.
class TestLaunch final : public QObject {
    Q_OBJECT
private slots:
    void printsItsVersion();
    void launchesAndQuitsCleanly();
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
    app.start(QStringLiteral(VELMORA_APP_BINARY),
              {QStringLiteral("--quit-after"), QStringLiteral("300")});
    QVERIFY(app.waitForStarted(10000));
    QVERIFY(app.waitForFinished(30000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
