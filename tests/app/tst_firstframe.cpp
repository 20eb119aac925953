// Work held until a window's first frame: not before the window is on screen, once, on the
// event loop's next turn, and never for a window that went first. The style that leaves the
// menu bar's hidden overflow icon for when it is drawn.
#include "app/views/DeferredIconStyle.h"
#include "app/views/FirstFrame.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPointer>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <QWindow>

#include <memory>

class TestFirstFrame final : public QObject {
    Q_OBJECT
private slots:
    void whenTheWindowIsShown_data();
    void whenTheWindowIsShown();
    void notForAWindowThatWent();
    void menuBarIconWaitsUntilDrawn();
};

namespace {

// Whether an image format plugin is mapped into this process.
bool imageFormatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

} // namespace

void TestFirstFrame::whenTheWindowIsShown_data()
{
    QTest::addColumn<bool>("shownBefore");
    QTest::newRow("asked before the window is shown") << false;
    QTest::newRow("asked while it is on screen") << true;
}

void TestFirstFrame::whenTheWindowIsShown()
{
    QFETCH(bool, shownBefore);
    QWidget window;
    window.resize(200, 100);
    if (shownBefore) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    } else {
        window.winId(); // a native window that is not on screen yet
    }
    int runs = 0;
    bool exposedWhenRun = false;
    app::afterFirstFrame(&window, [&] {
        ++runs;
        exposedWhenRun = window.windowHandle()->isExposed();
    });
    QCOMPARE(runs, 0); // never inside the call
    if (!shownBefore) {
        QCoreApplication::processEvents();
        QCOMPARE(runs, 0); // nothing on screen, nothing runs
        window.show();
        QCOMPARE(runs, 0); // shown, but its frame is not there yet
    }
    QTRY_COMPARE(runs, 1);
    QVERIFY(exposedWhenRun);
    // Hidden and shown again: it ran once and stays done.
    window.hide();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TestFirstFrame::notForAWindowThatWent()
{
    int runs = 0;
    {
        auto window = std::make_unique<QWidget>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        app::afterFirstFrame(window.get(), [&runs] { ++runs; }); // queued for the next turn
    }
    {
        auto window = std::make_unique<QWidget>();
        window->winId();
        app::afterFirstFrame(window.get(), [&runs] { ++runs; }); // waiting for an expose
    }
    for (int turn = 0; turn < 3; ++turn) // whatever was left behind would run now
        QCoreApplication::processEvents();
    QCOMPARE(runs, 0);
}

void TestFirstFrame::menuBarIconWaitsUntilDrawn()
{
    const QString key = QApplication::style()->name();
    const QPalette palette = QApplication::palette();
    app::DeferredIconStyle::install();
    app::DeferredIconStyle::install(); // once
    auto* style = qobject_cast<app::DeferredIconStyle*>(QApplication::style());
    QVERIFY(style);
    QCOMPARE(style->baseStyle()->name(), key);
    QCOMPARE(QApplication::palette(), palette); // the same colours as before

    QVERIFY(!imageFormatPluginLoaded());
    QMenuBar bar;
    bar.addMenu(QStringLiteral("Menu"));
    auto* overflow = bar.findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    QVERIFY(overflow);
    QVERIFY(!imageFormatPluginLoaded()); // the button is made, its icon not read

    // Drawn, it is the underlying style's own icon.
    std::unique_ptr<QStyle> base(QStyleFactory::create(key));
    const QIcon expected = base->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton);
    QVERIFY(!overflow->icon().isNull());
    QCOMPARE(overflow->icon().pixmap(16).toImage(), expected.pixmap(16).toImage());
    QCOMPARE(overflow->icon().pixmap(32).toImage(), expected.pixmap(32).toImage());
    const QPixmap sharp = overflow->icon().pixmap(QSize(16, 16), 2.0);
    QCOMPARE(sharp.toImage(), expected.pixmap(QSize(16, 16), 2.0).toImage());
    QCOMPARE(sharp.devicePixelRatio(), expected.pixmap(QSize(16, 16), 2.0).devicePixelRatio());
}

QTEST_MAIN(TestFirstFrame)
#include "tst_firstframe.moc"
