// The local terminal screen over a real login shell on a pseudo-terminal, and over the preview
// the model falls back to.
#include "../app/Screenshot.h"

#include "widgets/SymbolView.h"
#include "console/TerminalSessionModel.h"
#include "console/views/TerminalTextView.h"
#include "console/views/TerminalWorkspaceView.h"
#include "support/PTYShell.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

TerminalWorkspaceView* makeScreen(const QString& folder, const QString& workingDirectory)
{
    TerminalSessionModel::Options options;
    options.startShell = testsupport::ptyShell();
    options.environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    options.environment.insert(QStringLiteral("HOME"), folder);
    options.workingDirectory = workingDirectory;
    auto* model = new TerminalSessionModel(
        QStringLiteral("Local Terminal"), QStringLiteral("box"), QStringLiteral("ann"), folder,
        TerminalSessionModel::defaultLines(), std::move(options));
    auto* screen = new TerminalWorkspaceView(model);
    screen->resize(820, 480);
    screen->show();
    return screen;
}

QString subtitle(const TerminalWorkspaceView& screen)
{
    return screen.findChild<QLabel*>(QStringLiteral("terminalSubtitle"))->text();
}

void click(const TerminalWorkspaceView& screen, const char* name)
{
    QTest::mouseClick(screen.findChild<QToolButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

void typeLine(TerminalTextView* view, const QString& line)
{
    QTest::keyClicks(view, line);
    QTest::keyClick(view, Qt::Key_Return);
}

} // namespace

class TestLocalTerminalScreen final : public QObject {
    Q_OBJECT

private slots:
    void keyText_data();
    void keyText();
    void realShellThroughTheScreen();
    void previewWhenTheShellCannotStart();
};

void TestLocalTerminalScreen::keyText_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    const int none = Qt::NoModifier;
    const int control = Qt::ControlModifier;
    QTest::newRow("return") << int(Qt::Key_Return) << none << "\r"
                            << "\r";
    QTest::newRow("enter") << int(Qt::Key_Enter) << none << "\r"
                           << "\r";
    QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t"
                         << "\t";
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << "\b"
                               << "\x7f";
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b"
                            << "\x1b";
    QTest::newRow("left") << int(Qt::Key_Left) << none << ""
                          << "\x1b[D";
    QTest::newRow("right") << int(Qt::Key_Right) << none << ""
                           << "\x1b[C";
    QTest::newRow("down") << int(Qt::Key_Down) << none << ""
                          << "\x1b[B";
    QTest::newRow("up") << int(Qt::Key_Up) << none << ""
                        << "\x1b[A";
    QTest::newRow("ctrl-c without text") << int(Qt::Key_C) << control << ""
                                         << "\x03";
    QTest::newRow("ctrl-d") << int(Qt::Key_D) << control << "\x04"
                            << "\x04";
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a"
                            << "a";
    QTest::newRow("shift only") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << ""
                                << "";
    QTest::newRow("umlaut") << 0 << none << "ä"
                            << "ä";
}

void TestLocalTerminalScreen::keyText()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, sent);
    QCOMPARE(TerminalTextView::keyText(key, Qt::KeyboardModifiers(modifiers), text), sent);
}

void TestLocalTerminalScreen::realShellThroughTheScreen()
{
    QTemporaryDir folder;
    std::unique_ptr<TerminalWorkspaceView> screen(makeScreen(folder.path(), folder.path()));
    QTRY_VERIFY(screen->terminalView());
    TerminalTextView* view = screen->terminalView();
    QCOMPARE(subtitle(*screen), QStringLiteral("PTY connected · ann@box"));

    // The shell's terminal has the screen's size.
    typeLine(view, QStringLiteral("echo sz=$(stty size) x=$((6*7))"));
    const QString size = QStringLiteral("sz=%1 %2 x=42").arg(view->rows()).arg(view->columns());
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(size), 30000);
    QVERIFY(!view->toPlainText().contains(QChar(0x1b)));

    // Interrupt stops the foreground job.
    typeLine(view, QStringLiteral("(echo running=$((2+3)); exec sleep 100)"));
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("running=5")), 30000);
    click(*screen, "interruptButton");
    typeLine(view, QStringLiteral("echo after=$((40+3))"));
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("after=43")), 30000);
    QVERIFY(apptest::saveScreenshot(*screen, QStringLiteral("local-terminal-screen")));

    // Copy takes the whole text, even with a selection; paste goes to the shell.
    view->selectAll();
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), view->toPlainText());
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted=$((3*3))\n"));
    click(*screen, "pasteButton");
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().contains(QStringLiteral("pasted=9")), 30000);

    // Clear empties the display and the line store at once.
    click(*screen, "clearButton");
    QVERIFY(view->toPlainText().isEmpty());
    QVERIFY(screen->model().lines().isEmpty());

    typeLine(view, QStringLiteral("exit 3"));
    QTRY_COMPARE_WITH_TIMEOUT(subtitle(*screen), QStringLiteral("exited 3"), 30000);
    QVERIFY(view->toPlainText().contains(QStringLiteral("[process exited: 3]")));
}

void TestLocalTerminalScreen::previewWhenTheShellCannotStart()
{
    QTemporaryDir folder;
    std::unique_ptr<TerminalWorkspaceView> screen(
        makeScreen(folder.path(), folder.path() + QStringLiteral("/gone")));
    QTRY_VERIFY(screen->terminalView());
    TerminalTextView* view = screen->terminalView();
    const QString failure = QStringLiteral("posix_spawn failed: No such file or directory");
    QCOMPARE(subtitle(*screen), QStringLiteral("preview fallback: ") + failure);
    const QString defaults = TerminalSessionModel::defaultLines().join(u'\n');
    QCOMPARE(view->toPlainText(),
             defaults + u'\n' + defaults + QStringLiteral("\nPTY failed: ") + failure + u'\n');
    QVERIFY(apptest::saveScreenshot(*screen, QStringLiteral("local-terminal-preview")));

    // Keys go to the preview: Up is kept as typed, Interrupt shows ^C.
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(screen->model().pendingInput(), QStringLiteral("\x1b[A"));
    click(*screen, "interruptButton");
    QVERIFY(view->toPlainText().endsWith(QStringLiteral("^C\n")));
    typeLine(view, QStringLiteral("pwd"));
    QVERIFY(view->toPlainText().endsWith(QStringLiteral("pwd\n") + folder.path() + u'\n' +
                                         screen->model().prompt()));
}

QTEST_MAIN(TestLocalTerminalScreen)
#include "tst_localterminalscreen.moc"
