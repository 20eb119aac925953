#include "app/views/DetailRouter.h"
#include "app/views/MainWindow.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class TestMainWindow final : public QObject {
    Q_OBJECT
private slots:
    void titleAndMinimumSize();
    void ctrlQAsksTheApplicationToQuit();
};

void TestMainWindow::titleAndMinimumSize()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
    QCOMPARE(window.minimumSize(), QSize(640, 420));
    window.resize(100, 100);
    QVERIFY(window.width() >= 640 && window.height() >= 420);
    QVERIFY(!window.grab().isNull());
    // A fresh window has nothing selected.
    QCOMPARE(window.detail()->currentPage()->objectName(), QStringLiteral("detailEmptyState"));
    QVERIFY(!window.detail()->selection());
}

void TestMainWindow::ctrlQAsksTheApplicationToQuit()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* quit = window.findChild<QAction*>(QStringLiteral("quitAction"));
    QVERIFY(quit);
    QCOMPARE(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QSignalSpy triggered(quit, &QAction::triggered);

    // The quit must arrive as the application's quit event, where the quit coordinator sits.
    struct QuitCounter : QObject {
        int quits = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
                ++quits;
                QCoreApplication::exit(0); // as the coordinator would, with no machine running
                return true;
            }
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // QCoreApplication::quit() acts only inside the application's own event loop.
    QTimer::singleShot(0, &window,
                       [&window] { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); });
    QTimer::singleShot(5000, &window, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(counter.quits, 1);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
