// Small rules the main window's pieces share: hosting's presentation, toast texts, web links.
#include "app/RunnerToast.h"
#include "console/OstrelPresentationState.h"
#include "platform/WebLinks.h"

#include <QTest>

using State = OstrelPresentationState;
// Lets the enum travel through a QVariant, as the data table and QFETCH need. It has to stand at
// global scope, before the first use as a column.
Q_DECLARE_METATYPE(OstrelPresentationState)

class TestShellRules final : public QObject {
    Q_OBJECT
private slots:
    void presentation_data();
    void presentation();
    void toastKinds();
    void webAddresses();
};

// Each row gives the status text, four flags and the expected state. Rows that set all flags and
// still expect something other than online show that the text is judged before the flags.
void TestShellRules::presentation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("shell");
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<State>("expected");

    QTest::newRow("stopped") << "Stopped" << false << false << false << false << State::stopped;
    // The text holds both words, and stopping is the one that counts.
    QTest::newRow("stopping wins over error")
        << "Stopping… error" << true << true << true << true << State::stopping;
    QTest::newRow("stopping any case")
        << "STOPPING" << true << true << true << true << State::stopping;
    // Read together with "error without machine": the text is the same and only `active` differs.
    // With it the state is shutdownUnconfirmed, without it plain stopped.
    QTest::newRow("error with machine")
        << "Storage error" << false << false << true << false << State::shutdownUnconfirmed;
    QTest::newRow("not confirmed")
        << "Shutdown not confirmed" << true << true << true << true << State::shutdownUnconfirmed;
    QTest::newRow("error without machine")
        << "Storage error" << false << false << false << false << State::stopped;
    // This row and the next two switch on one more flag each: no shell gives launching, a shell
    // without a reachable service gives startingService, and both together give online.
    QTest::newRow("running no shell")
        << "Running" << true << false << true << true << State::launching;
    QTest::newRow("shell, no service")
        << "Running" << true << true << true << false << State::startingService;
    QTest::newRow("online") << "Running" << true << true << true << true << State::online;
    // All flags are false, so the text alone leads to launching, whatever its case.
    QTest::newRow("starting in capitals")
        << "STARTING…" << false << false << false << false << State::launching;
}

void TestShellRules::presentation()
{
    QFETCH(QString, text);
    QFETCH(bool, running);
    QFETCH(bool, shell);
    QFETCH(bool, active);
    QFETCH(bool, reachable);
    QFETCH(State, expected);
    QCOMPARE(ostrelPresentationState({text, running, shell, active, reachable}), expected);
}

void TestShellRules::toastKinds()
{
    using app::RunnerToast;
    using app::RunnerToastKind;
    // A failed start wins even when a link is given.
    QCOMPARE(RunnerToast::kindFor(false, QStringLiteral("https://x.example")),
             RunnerToastKind::failed());
    // An empty link and no link at all count the same, so no toast offers to open nothing.
    QCOMPARE(RunnerToast::kindFor(true, QString()), RunnerToastKind::runningNoLink());
    QCOMPARE(RunnerToast::kindFor(true, std::nullopt), RunnerToastKind::runningNoLink());
    QCOMPARE(RunnerToast::kindFor(true, QStringLiteral("https://x.example")),
             RunnerToastKind::live(QStringLiteral("https://x.example")));

    // The three values are the id, the name the title starts with, and the kind that picks the
    // wording.
    const RunnerToast blog{QStringLiteral("b1"), QStringLiteral("Blog"), RunnerToastKind::failed()};
    QCOMPARE(blog.title(), QStringLiteral("Blog didn't start"));
    QCOMPARE(blog.subtitle(), QStringLiteral("The first start failed — the logs show why."));
    QCOMPARE(blog.actionLabel(), QStringLiteral("View logs"));
    QVERIFY(!blog.isSuccess());
    const RunnerToast live{QStringLiteral("b1"), QStringLiteral("Blog"),
                           RunnerToastKind::live(QStringLiteral("https://b.example"))};
    QCOMPARE(live.title(), QStringLiteral("Blog is live"));
    QCOMPARE(live.actionLabel(), QStringLiteral("Open link"));
    QVERIFY(live.isSuccess());
    const RunnerToast noLink{QStringLiteral("b1"), QStringLiteral("Blog"),
                             RunnerToastKind::runningNoLink()};
    QCOMPARE(noLink.title(), QStringLiteral("Blog is running"));
    QCOMPARE(noLink.subtitle(), QStringLiteral("Connect Velmora to give it a public URL."));
    QCOMPARE(noLink.actionLabel(), QStringLiteral("Show Runner"));
}

void TestShellRules::webAddresses()
{
    QVERIFY(platform::webAddress(QStringLiteral("https://shop.example.net/a?b=1")));
    // The scheme is accepted in capitals too.
    QVERIFY(platform::webAddress(QStringLiteral("HTTP://shop.example.net")));
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "shop.example.net", "/relative", "",
          "https://", "ftp://files.example.net", "http://exa mple.com"})
        QVERIFY2(!platform::webAddress(QString::fromUtf8(refused)), refused);
}

QTEST_GUILESS_MAIN(TestShellRules)
#include "tst_shellrules.moc"
