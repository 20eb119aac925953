#include "app/views/DetailRouter.h"
#include "app/views/MainWindow.h"

#include <QTest>

class TestMainWindow final : public QObject {
    Q_OBJECT
private slots:
    void titleAndMinimumSize();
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

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
