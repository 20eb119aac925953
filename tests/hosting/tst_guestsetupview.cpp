/*
 * Drives the guest setup view through its running, failed and unknown states and checks which
 * widgets a user would see in each. Each test builds a view from a Provisioning value, the shared
 * log object and a retry callback, shows it, and then finds the child widgets by object name, so
 * those names are a contract between the view and these tests. The running state is table-driven,
 * while the failure test switches the state of a view that is already on screen. Each test also
 * saves a screenshot, and a failed save fails the test.
 */
#include "support/Screenshot.h"

#include "hosting/SetupLog.h"
#include "hosting/views/ActivitySpinner.h"
#include "hosting/views/GuestSetupView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using hosting::GuestSetupView;
using hosting::Provisioning;

class TestGuestSetupView : public QObject {
    Q_OBJECT

private slots:
    void runningShowsLabelAndBar_data();
    void runningShowsLabelAndBar();
    void failedOffersRetryAndLog();
    void unknownShowsSpinner();

private:
    // Over the test's own logs folder.
    const hosting::SetupLog m_log;
};

void TestGuestSetupView::runningShowsLabelAndBar_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("indeterminate");
    QTest::addColumn<int>("permille");
    // A negative fraction means there is nothing to measure. The permille of 0 in this row is
    // never compared, because that check is skipped for an indeterminate bar.
    QTest::newRow("no measure") << -1.0 << QString::fromUtf8("Setting up Velmora…") << true << 0;
    QTest::newRow("empty") << 0.0 << QString::fromUtf8("Downloading") << false << 0;
    QTest::newRow("42 percent") << 0.42
                                << QString::fromUtf8(
                                       "Downloading Velmora for bare metal, first time only - "
                                       "420MB of 1000MB")
                                << false << 420;
    // A fraction above 1 must be clamped: 1.5 is expected as 1000 permille, a full bar.
    QTest::newRow("over full") << 1.5 << QString::fromUtf8("") << false << 1000;
}

void TestGuestSetupView::runningShowsLabelAndBar()
{
    QFETCH(double, fraction);
    QFETCH(QString, label);
    QFETCH(bool, indeterminate);
    QFETCH(int, permille);
    GuestSetupView view(Provisioning::running(fraction, label), m_log, [] {});
    // A child widget reports itself visible only once its window is shown, so this has to come
    // before the visibility checks.
    view.show();
    auto* bar = view.findChild<QProgressBar*>(QStringLiteral("setupProgress"));
    QVERIFY(bar->isVisible());
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("setupLabel"))->text(), label);
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("setupLabel"))->isVisible());
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("setupCaption"))->text(),
             QStringLiteral("This happens once — getting things ready."));
    // A progress bar whose minimum and maximum are both 0 is Qt's busy indicator, so a maximum of
    // 0 stands for "indeterminate".
    QCOMPARE(bar->maximum() == 0, indeterminate);
    // Scaling to permille frees the check from the range the bar uses: 42 of 100 and 420 of 1000
    // both give 420. The condition also keeps a maximum of 0 out of the division.
    if (!indeterminate)
        QCOMPARE(bar->value() * 1000 / bar->maximum(), permille);
    QVERIFY(bar->width() <= GuestSetupView::progressMaxWidth);
    QCOMPARE(view.width(), GuestSetupView::screenWidth);
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("retryButton"))->isVisible());
    // The row name becomes part of the file name with blanks turned into hyphens, as in
    // "guest-setup-running-42-percent", so the rows do not overwrite each other's picture.
    QVERIFY(testsupport::saveScreenshot(
        view, u"hosting/guest-setup-running-" +
                  QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-')));
}

void TestGuestSetupView::failedOffersRetryAndLog()
{
    int retries = 0;
    const QString message =
        QStringLiteral(
            "We couldn't finish setting up Velmora. Check your connection and try again. ")
            .repeated(3);
    GuestSetupView view(Provisioning::running(0.3, QStringLiteral("Downloading")), m_log,
                        [&retries] { ++retries; });
    QStringList revealed;
    // The replacement only records the path, so the click on the log button can be checked by what
    // it handed over.
    view.setRevealFile([&revealed](const QString& path) { revealed.append(path); });
    view.show();
    // The view was built as running, so this covers the switch on a visible view: the bar has to
    // go, and the message and both buttons have to appear.
    view.setState(Provisioning::failed(message));

    auto* text = view.findChild<QLabel*>(QStringLiteral("setupMessage"));
    QVERIFY(text->isVisible());
    QCOMPARE(text->text(), message);
    QVERIFY(text->wordWrap());
    QVERIFY(!view.findChild<QProgressBar*>(QStringLiteral("setupProgress"))->isVisible());
    auto* retry = view.findChild<QPushButton*>(QStringLiteral("retryButton"));
    auto* showLog = view.findChild<QPushButton*>(QStringLiteral("showSetupLogButton"));
    QCOMPARE(retry->text(), QStringLiteral("Try again"));
    QCOMPARE(showLog->text(), QStringLiteral("Show setup log"));
    // Positions are relative to the parent widget, so this comparison counts on the three sharing
    // one parent.
    QVERIFY(retry->y() > text->y() && showLog->y() > retry->y());
    QVERIFY(testsupport::saveScreenshot(view, QStringLiteral("hosting/guest-setup-failed")));

    // Two clicks must give two calls, so the button has to stay usable after the first one.
    QTest::mouseClick(retry, Qt::LeftButton);
    QTest::mouseClick(retry, Qt::LeftButton);
    QCOMPARE(retries, 2);
    QTest::mouseClick(showLog, Qt::LeftButton);
    // Comparing the whole list also proves that the two retry clicks revealed nothing.
    QCOMPARE(revealed, QStringList{m_log.fileURL()});
}

void TestGuestSetupView::unknownShowsSpinner()
{
    GuestSetupView view(Provisioning::unknown(), m_log, [] {});
    view.show();
    auto* spinner = view.findChild<hosting::ActivitySpinner*>(QStringLiteral("setupSpinner"));
    QVERIFY(spinner->isVisible());
    QVERIFY(spinner->isSpinning());
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("setupWaitingCaption"))->text(),
             QStringLiteral("Getting things ready…"));
    QVERIFY(!view.findChild<QProgressBar*>(QStringLiteral("setupProgress"))->isVisible());
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("retryButton"))->isVisible());
    QVERIFY(testsupport::saveScreenshot(view, QStringLiteral("hosting/guest-setup-unknown")));
}

// The view is made of widgets, so this main has to create a full QApplication.
QTEST_MAIN(TestGuestSetupView)
#include "tst_guestsetupview.moc"
