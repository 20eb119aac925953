// The title-bar guard, the support notice and the install offer's dialogs.
#include "app/MoveToApplications.h"
#include "app/SupportLink.h"
#include "app/views/MoveToApplicationsPrompt.h"
#include "app/views/SupportPrompt.h"
#include "app/views/WindowChromeEnforcer.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace app;

namespace {

// Answers the next message box with the button of this text, and keeps what it showed.
struct BoxAnswer {
    QString text;
    QString informative;
    // Labels in the order in which box->buttons() returns them. The tests compare this list by
    // position, so it pins the order of the buttons as well as their names.
    QStringList buttons;
};

// Call this before the code that opens the box: the zero timer fires once an event loop runs, so
// the box is answered while its caller waits. As long as the active modal widget is not a message
// box, the lambda queues itself again. seen is captured by reference and has to outlive that wait.
void answerNextBox(const QString& buttonText, BoxAnswer& seen)
{
    QTimer::singleShot(0, [buttonText, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(buttonText, seen); // not shown yet
            return;
        }
        seen.text = box->text();
        seen.informative = box->informativeText();
        const QList<QAbstractButton*> buttons = box->buttons();
        QAbstractButton* chosen = nullptr;
        // The loop goes on after a match, so seen.buttons holds the full set even when the first
        // button is the chosen one.
        for (QAbstractButton* button : buttons) {
            seen.buttons.append(button->text());
            if (button->text() == buttonText)
                chosen = button;
        }
        // A text that no button carries rejects the box, as Escape would. The "closed" row relies
        // on this with "(escape)".
        if (chosen)
            chosen->click();
        else
            box->reject();
    });
}

} // namespace

class TestShellViews final : public QObject {
    Q_OBJECT
private slots:
    void guardFixesTheWindowAtOnceAndAnswersOnlyWhenItChanged();
    void guardUndoesLaterChangesAtTheNextUpdate();
    void removedGuardStopsCorrecting();
    void supportOpensOnlyWhenConfirmed_data();
    void supportOpensOnlyWhenConfirmed();
    void installOfferButtons_data();
    void installOfferButtons();
};

// The first half breaks three settings on a window that was not shown and calls the repair
// function directly. The second half expects the constructor of a guard object to repair a window
// already on screen.
void TestShellViews::guardFixesTheWindowAtOnceAndAnswersOnlyWhenItChanged()
{
    QMainWindow window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QVERIFY(WindowChrome::enforceReservedTitleBar(&window));
    QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(window.toolButtonStyle(), Qt::ToolButtonFollowStyle);
    QVERIFY(!WindowChrome::enforceReservedTitleBar(&window)); // compliant: nothing written
    QVERIFY(!WindowChrome::enforceReservedTitleBar(nullptr));

    QMainWindow other;
    other.setWindowFlag(Qt::FramelessWindowHint);
    other.resize(300, 200);
    other.show();
    // The window has to be on screen before the guard arrives. Qt hides a visible widget when its
    // window flags change, so isVisible() below proves that the window was shown again.
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    auto* guard = new WindowChromeEnforcer(&other); // attached as the window's background
    QCOMPARE(guard->watchedWindow(), &other);
    QVERIFY(!other.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(other.isVisible()); // re-shown after the flag change
    // The guard is a child widget of the window, so it must be hidden or have no area; otherwise
    // it could cover the content.
    QVERIFY(!guard->isVisible() || guard->size().isEmpty());
}

void TestShellViews::guardUndoesLaterChangesAtTheNextUpdate()
{
    QMainWindow window;
    window.resize(300, 200);
    auto* guard = new WindowChromeEnforcer;
    guard->setParent(&window); // joins the window later
    // The guard was built without a parent, so it can have learned of this window only through
    // setParent().
    QCOMPARE(guard->watchedWindow(), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    window.setToolButtonStyle(Qt::ToolButtonTextOnly); // other code changes the style
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.update();
    // update() merely queues a repaint, so the correction arrives from the event loop. The QTRY
    // macros keep that loop running until the value matches or their time is up.
    QTRY_COMPARE(window.toolButtonStyle(), Qt::ToolButtonFollowStyle);
    QTRY_VERIFY(!window.testAttribute(Qt::WA_TranslucentBackground));
}

void TestShellViews::removedGuardStopsCorrecting()
{
    QMainWindow window;
    window.resize(300, 200);
    auto* guard = new WindowChromeEnforcer(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Without a parent the guard belongs to the test, hence the delete at the end.
    guard->setParent(nullptr);
    QCOMPARE(guard->watchedWindow(), nullptr);
    window.setToolButtonStyle(Qt::ToolButtonTextOnly);
    window.update();
    // A correction that must not come cannot be polled for, so the test gives the queued repaint
    // 50 ms to be handled and then looks once.
    QTest::qWait(50);
    QCOMPARE(window.toolButtonStyle(), Qt::ToolButtonTextOnly);
    delete guard;
}

void TestShellViews::supportOpensOnlyWhenConfirmed_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");
    QTest::newRow("Open Support") << QStringLiteral("Open Support") << true;
    QTest::newRow("Not Now") << QStringLiteral("Not Now") << false;
    QTest::newRow("closed") << QStringLiteral("(escape)") << false;
}

void TestShellViews::supportOpensOnlyWhenConfirmed()
{
    QFETCH(QString, answer);
    QFETCH(bool, opens);
    QList<QUrl> opened;
    BoxAnswer seen;
    answerNextBox(answer, seen);
    QCOMPARE(testsupport::waitFor(openSupport(nullptr,
                                              [&](const QUrl& url) {
                                                  opened.append(url);
                                                  // The opener reports success, so a false result
                                                  // stems from the answer to the box and not from a
                                                  // browser that would not start.
                                                  return true;
                                              })),
             opens);
    QCOMPARE(opened, opens ? QList<QUrl>{SupportLink::url()} : QList<QUrl>{});
    QCOMPARE(seen.text, QStringLiteral("Velmora Support"));
    QCOMPARE(seen.informative, u"Guides, answers, and a way to reach us live at " +
                                   SupportLink::url().host() + u". This opens in your browser.");
    QCOMPARE(seen.buttons,
             (QStringList{QStringLiteral("Open Support"), QStringLiteral("Not Now")}));
    QCOMPARE(SupportLink::url().scheme(), QStringLiteral("https"));
}

void TestShellViews::installOfferButtons_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<std::optional<int>>("chosen");
    QTest::newRow("own folder") << QStringLiteral("Install in my Applications folder")
                                << std::optional(0);
    QTest::newRow("all users") << QStringLiteral("Install for all users (/opt/velmora)")
                               << std::optional(1);
    QTest::newRow("not now") << QStringLiteral("Not Now") << std::optional<int>();
}

// The result is the index of the chosen destination: 0 for the own folder, 1 for all users, and an
// empty optional for Not Now. Two destinations and Not Now make the three buttons counted below.
void TestShellViews::installOfferButtons()
{
    QFETCH(QString, answer);
    QFETCH(std::optional<int>, chosen);
    MoveToApplicationsPrompt prompt;
    BoxAnswer seen;
    answerNextBox(answer, seen);
    QCOMPARE(testsupport::waitFor(prompt.chooseDestination(
                 AppInstallState::runningFromWritable,
                 installDestinationChoices(QStringLiteral("/home/jane"), true))),
             chosen);
    QCOMPARE(seen.text, QStringLiteral("Install Velmora?"));
    QCOMPARE(seen.informative,
             MoveToApplications::promptText(AppInstallState::runningFromWritable));
    QCOMPARE(seen.buttons.size(), 3);
    QCOMPARE(seen.buttons.last(), QStringLiteral("Not Now"));
}

// QTEST_MAIN supplies main() with a QApplication. The test class is declared in a .cpp file, so
// moc's output has to be included after it.
QTEST_MAIN(TestShellViews)
#include "tst_shellviews.moc"
