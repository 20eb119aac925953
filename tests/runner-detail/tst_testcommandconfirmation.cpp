// The confirmation before a test command from a Runner's configuration first runs: the whole
// command, with what a reader could not see made visible, on the screen however long it is.

#include "runner-detail/views/TestCommandConfirmation.h"
#include "support/Screenshot.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

// Checks the dialog that shows a test command before it runs, and the two text helpers behind it.
// visibleCommandText replaces characters that could hide or reorder text, and commandLineCount
// gives the number of lines. The dialog tests then open real windows, find the widgets by object
// name and check that a long command leaves the run button in reach, and that only a click on that
// button asks for the run.
class TestTestCommandConfirmation final : public QObject {
    Q_OBJECT
private slots:
    void visibleText_data();
    void visibleText();
    void lineCount_data();
    void lineCount();
    void longCommandStaysOnTheScreen();
    void returnDoesNotRun();
};

void TestTestCommandConfirmation::visibleText_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"curl -fsS http://x/health | grep -q ok"_qs
                           << u"curl -fsS http://x/health | grep -q ok"_qs;
    QTest::newRow("accents stay") << u"echo café"_qs << u"echo café"_qs;
    QTest::newRow("line feeds stay") << u"a\nb"_qs << u"a\nb"_qs;
    // Printed raw, a carriage return could let the second command overwrite the first. Its visible
    // sign is 0x2400 + 0x0D = U+240D.
    QTest::newRow("carriage return hiding a line")
        << u"true\rrm -rf ~"_qs << u"true\u240Drm -rf ~"_qs;
    // Control characters below 0x20 follow the same sum, such as 0x1B to U+241B. Delete is 0x7F
    // and doesn't fit it; its sign is U+2421.
    QTest::newRow("escape, bell, tab, delete")
        << u"a\x1b[8mb\x07\tc\x7f"_qs << u"a\u241B[8mb\u2407\u2409c\u2421"_qs;
    // Unicode has no control picture for this range, so the code point itself is written out,
    // padded to four digits.
    QTest::newRow("C1 control") << QString(u"a"_qs + QChar(0x85) + u"b")
                                << u"a<U+0085>b"_qs;
    // Left in place, this character would show the rest from right to left, so that "txt.sh" would
    // look like "hs.txt".
    QTest::newRow("direction override")
        << QString(u"echo "_qs + QChar(0x202E) + u"txt.sh") << u"echo <U+202E>txt.sh"_qs;
    QTest::newRow("zero-width space") << QString(u"r"_qs + QChar(0x200B) + u"m")
                                      << u"r<U+200B>m"_qs;
    QTest::newRow("line separator") << QString(u"a"_qs + QChar(0x2028) + u"b")
                                    << u"a<U+2028>b"_qs;
}

void TestTestCommandConfirmation::visibleText()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QCOMPARE(visibleCommandText(command), shown);
}

void TestTestCommandConfirmation::lineCount_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("lines");
    QTest::newRow("one") << u"curl x"_qs << 1;
    QTest::newRow("empty") << QString() << 1;
    // A line feed at the very end closes its line and starts no new one.
    QTest::newRow("a trailing line feed") << u"curl x\n"_qs << 1;
    QTest::newRow("two") << u"curl x\ntouch y"_qs << 2;
    // 80 line feeds between the two commands make 80 + 1 = 81 lines, the blank ones included.
    QTest::newRow("hidden after blank lines")
        << QString(u"curl x"_qs + QString(80, u'\n') + u"touch y"_qs) << 81;
}

void TestTestCommandConfirmation::lineCount()
{
    QFETCH(QString, command);
    QFETCH(int, lines);
    QCOMPARE(commandLineCount(command), lines);
}

void TestTestCommandConfirmation::longCommandStaysOnTheScreen()
{
    // The blank lines test the height, the 400 letters the width.
    const QString command = u"curl -s http://127.0.0.1:8080/health"_qs + QString(80, u'\n') +
                            u"touch ~/pwned"_qs + QString(400, u'x');
    QWidget window;
    window.resize(900, 700);
    window.show();
    // The parent is declared first, so the sheet is destroyed before it. In the other order the
    // parent would delete a child that lives on the stack.
    TestCommandConfirmation sheet(command, &window);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));

    const QRect screen = sheet.screen()->availableGeometry();
    QVERIFY2(sheet.height() <= screen.height() && sheet.width() <= screen.width(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(sheet.width())
                            .arg(sheet.height())
                            .arg(screen.width())
                            .arg(screen.height())));
    auto* run = sheet.findChild<QPushButton*>(u"tests-confirm-run"_qs);
    QVERIFY(run && run->isVisible());
    // A widget cut off by its parent's edge still counts as visible, so the button's rectangle is
    // mapped into the sheet and must lie fully inside.
    QVERIFY(sheet.rect().contains(QRect(run->mapTo(&sheet, QPoint(0, 0)), run->size())));

    // The whole command is there, the hidden line included, and the count says how many run.
    auto* box = sheet.findChild<QPlainTextEdit*>(u"tests-confirm-command"_qs);
    QVERIFY(box && box->isReadOnly());
    QVERIFY(box->toPlainText().contains(u"touch ~/pwned"_qs));
    // A maximum above 0 means that the text is taller than the box and scrolls, so the sheet
    // didn't grow with it.
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
    auto* lines = sheet.findChild<QLabel*>(u"tests-confirm-lines"_qs);
    QVERIFY(lines && lines->text().startsWith(u"81 lines"_qs));
    // The sheet hands back the command as it was given, not the form made for display.
    QCOMPARE(sheet.command(), command);
    QVERIFY(testsupport::saveScreenshot(sheet, u"test-command-confirmation"_qs));
}

void TestTestCommandConfirmation::returnDoesNotRun()
{
    TestCommandConfirmation sheet(u"curl x"_qs);
    QSignalSpy run(&sheet, &TestCommandConfirmation::runRequested);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCOMPARE(sheet.findChild<QLabel*>(u"tests-confirm-lines"_qs)->text(), u"1 line"_qs);
    // A dialog passes Return to its default button, so the run button must not be the default one.
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(run.count(), 0);
    QCOMPARE(sheet.result(), int(QDialog::Rejected));

    // The first sheet is already closed with a result, so the accepting path gets a new one.
    TestCommandConfirmation again(u"curl x"_qs);
    QSignalSpy confirmed(&again, &TestCommandConfirmation::runRequested);
    again.show();
    again.findChild<QPushButton*>(u"tests-confirm-run"_qs)->click();
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(again.result(), int(QDialog::Accepted));
}

// Widgets need a full QApplication, which this macro sets up.
QTEST_MAIN(TestTestCommandConfirmation)
#include "tst_testcommandconfirmation.moc"
