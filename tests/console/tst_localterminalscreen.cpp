// The local terminal screen over a real login shell on a pseudo-terminal, and over the preview
// the model falls back to.
#include "../app/Screenshot.h"

#include "app/views/SymbolView.h"
#include "console/TerminalSessionModel.h"
#include "console/views/TerminalWorkspaceView.h"
#include "support/PTYShell.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Drives the screen with synthetic key presses and button clicks and checks its transcript, its
// subtitle and the model behind it. The working directory passed to makeScreen picks the backend:
// an existing one leads to a running shell, a path that does not exist makes the start fail and
// leaves the preview. A test first waits for terminalView() to be set and then types into it.
// Shell output arrives later and is polled with a time limit, while preview input is compared at
// once.
TerminalWorkspaceView* makeScreen(const QString& folder, const QString& workingDirectory)
{
    TerminalSessionModel::Options options;
    options.startShell = testsupport::ptyShell();
    options.environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    options.environment.insert(QStringLiteral("HOME"), folder);
    options.workingDirectory = workingDirectory;
    // The second and third arguments come back in the subtitle as ann@box, and the folder is what
    // the preview prints for pwd.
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

void typeLine(TerminalView* view, const QString& line)
{
    QTest::keyClicks(view, line);
    QTest::keyClick(view, Qt::Key_Return);
}

} // namespace

// Qt Test calls a slot ending in _data first, to get the rows for its namesake. Each row or test
// makes its own folder and screen.
class TestLocalTerminalScreen final : public QObject {
    Q_OBJECT

private slots:
    void keysReachTheModel_data();
    void keysReachTheModel();
    void programsAreShownAsATerminalShowsThem_data();
    void programsAreShownAsATerminalShowsThem();
    void realShellThroughTheScreen();
    void previewWhenTheShellCannotStart();
};

void TestLocalTerminalScreen::keysReachTheModel_data()
{
    // What a key sends, seen in the preview's pending line after "ab" was typed.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pending");
    const int none = Qt::NoModifier;
    const int control = Qt::ControlModifier;
    QTest::newRow("return submits") << int(Qt::Key_Return) << none << "\r" << "";
    QTest::newRow("enter submits") << int(Qt::Key_Enter) << none << "\r" << "";
    QTest::newRow("tab") << int(Qt::Key_Tab) << none << "\t" << "ab\t";
    // The preview takes DEL as erase: the b of the pending ab goes and a is left.
    QTest::newRow("backspace is DEL") << int(Qt::Key_Backspace) << none << "\b" << "a";
    QTest::newRow("escape") << int(Qt::Key_Escape) << none << "\x1b" << "ab\x1b";
    // Arrow keys carry no text, so the view builds the sequence from the key code: Left becomes
    // ESC [ D, which the preview appends to ab unchanged.
    QTest::newRow("left") << int(Qt::Key_Left) << none << "" << "ab\x1b[D";
    QTest::newRow("right") << int(Qt::Key_Right) << none << "" << "ab\x1b[C";
    QTest::newRow("down") << int(Qt::Key_Down) << none << "" << "ab\x1b[B";
    QTest::newRow("up") << int(Qt::Key_Up) << none << "" << "ab\x1b[A";
    QTest::newRow("ctrl-c interrupts") << int(Qt::Key_C) << control << "" << "";
    QTest::newRow("ctrl-d") << int(Qt::Key_D) << control << "\x04" << "ab\x04";
    QTest::newRow("letter") << int(Qt::Key_A) << none << "a" << "aba";
    QTest::newRow("shift only") << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << "" << "ab";
    // Key code 0 leaves the view nothing but the text to go by.
    QTest::newRow("umlaut") << 0 << none << "ä" << "abä";
}

void TestLocalTerminalScreen::keysReachTheModel()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, pending);
    QTemporaryDir folder;
    // The directory gone is not created, so the shell cannot start and the keys land in the
    // preview's pending line.
    std::unique_ptr<TerminalWorkspaceView> screen(
        makeScreen(folder.path(), folder.path() + QStringLiteral("/gone")));
    QTRY_VERIFY(screen->terminalView());
    TerminalView* view = screen->terminalView();
    QTest::keyClicks(view, QStringLiteral("ab"));
    // Built by hand because the rows choose key code and text independently. sendEvent returns
    // after the view has handled the event, so the comparison needs no wait.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(view, &press);
    QCOMPARE(screen->model().pendingInput(), pending);
}

void TestLocalTerminalScreen::programsAreShownAsATerminalShowsThem_data()
{
    // A command, a line the screen must show, and a line it must not (what showing the output
    // with its escape sequences stripped would give).
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("hidden");
    // The shell gets \033, which printf turns into ESC. ESC ( B selects a character set and prints
    // nothing; a filter that knows just CSI sequences would leave the B behind.
    QTest::newRow("colours and character set")
        << QStringLiteral("printf '\\033[1;31mred\\033(B\\033[m.\\n'") << QStringLiteral("red.")
        << QStringLiteral("redB.");
    QTest::newRow("backspace erases") << QStringLiteral("printf 'abc\\b\\bXY\\n'")
                                      << QStringLiteral("aXY") << QStringLiteral("abcXY");
    // FULL disappears with the alternate screen, so back starts where the main screen's cursor
    // stood.
    QTest::newRow("alternate screen")
        << QStringLiteral("printf '\\033[?1049hFULL\\033[?1049l'; echo back")
        << QStringLiteral("back") << QStringLiteral("FULLback");
    QTest::newRow("carriage return and erase")
        << QStringLiteral("printf 'old line\\r\\033[Knew\\n'") << QStringLiteral("new")
        << QStringLiteral("old line");
    QTest::newRow("clear") << QStringLiteral("echo before-clear; clear; echo after-clear")
                           << QStringLiteral("after-clear") << QStringLiteral("before-clear");
}

void TestLocalTerminalScreen::programsAreShownAsATerminalShowsThem()
{
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(QString, hidden);
    QTemporaryDir folder;
    std::unique_ptr<TerminalWorkspaceView> screen(makeScreen(folder.path(), folder.path()));
    QTRY_VERIFY(screen->terminalView());
    // The shell echoes what is typed, so the end marker is written as arithmetic: the echo shows
    // end-$((6*7)), and a line end-42 can come from the output alone.
    typeLine(screen->terminalView(), command + QStringLiteral("; echo end-$((6*7))"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().split(u'\n').contains(QStringLiteral("end-42")),
                             30000);
    // These are comparisons with whole lines, so the echoed command does not match although it
    // contains strings such as old line.
    const QStringList lines = screen->transcript().split(u'\n');
    QVERIFY2(lines.contains(shown), qPrintable(lines.join(u'|')));
    QVERIFY2(!lines.contains(hidden), qPrintable(lines.join(u'|')));
}

void TestLocalTerminalScreen::realShellThroughTheScreen()
{
    QTemporaryDir folder;
    std::unique_ptr<TerminalWorkspaceView> screen(makeScreen(folder.path(), folder.path()));
    QTRY_VERIFY(screen->terminalView());
    TerminalView* view = screen->terminalView();
    QCOMPARE(subtitle(*screen), QStringLiteral("PTY connected · ann@box"));

    // The shell's terminal has the screen's size and says what it is.
    typeLine(view, QStringLiteral("echo sz=$(stty size) $TERM x=$((6*7))"));
    // stty prints rows before columns: a grid of 24 by 80 would give sz=24 80 xterm-256color x=42.
    const QString size =
        QStringLiteral("sz=%1 %2 xterm-256color x=42").arg(view->rows()).arg(view->columns());
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(size), 30000);
    // Colours are drawn, not printed.
    typeLine(view, QStringLiteral("printf '\\033[31mRED\\033[0m\\n'"));
    // In the echoed command an m stands before RED, so the newline ties the match to the output.
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(QStringLiteral("\nRED")), 30000);
    bool drawnRed = false;
    // Looks for the visible row that is exactly RED and tests its first cell. The limits allow for
    // different shades of red.
    for (int row = 0; row < view->rows() && !drawnRed; ++row) {
        if (view->lineText(row) == u"RED") {
            const QColor red = TerminalView::paintColor(view->cell(row, 0).foreground);
            drawnRed = red.red() > 150 && red.green() < 100 && red.blue() < 100;
        }
    }
    QVERIFY(drawnRed);

    // Interrupt stops the foreground job.
    typeLine(view, QStringLiteral("(echo running=$((2+3)); exec sleep 100)"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(QStringLiteral("running=5")), 30000);
    click(*screen, "interruptButton");
    typeLine(view, QStringLiteral("echo after=$((40+3))"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(QStringLiteral("\nafter=43")), 30000);
    QVERIFY(apptest::saveScreenshot(*screen, QStringLiteral("local-terminal-screen")));

    // Copy takes the whole text; paste goes to the shell.
    click(*screen, "copyButton");
    QCOMPARE(QGuiApplication::clipboard()->text(), screen->transcript());
    QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("running=5")));
    // No Return follows the paste, so the newline in the clipboard text has to reach the shell for
    // the command to run.
    QGuiApplication::clipboard()->setText(QStringLiteral("echo pasted=$((3*3))\n"));
    click(*screen, "pasteButton");
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(QStringLiteral("pasted=9")), 30000);

    // Clear empties the display and the line store at once.
    click(*screen, "clearButton");
    QVERIFY(screen->transcript().isEmpty());
    QVERIFY(screen->model().lines().isEmpty());

    // After the shell exits the screen offers a new one, and Return starts it.
    typeLine(view, QStringLiteral("exit 3"));
    // Only the subtitle is polled, so the exit message must be in the transcript by the time the
    // subtitle changes.
    QTRY_COMPARE_WITH_TIMEOUT(subtitle(*screen), QStringLiteral("exited 3"), 30000);
    QVERIFY(screen->transcript().contains(QStringLiteral("[process exited: 3]")));
    QVERIFY(screen->transcript().endsWith(QStringLiteral("Press Return to start a new shell.")));
    // The Return at the end starts the new shell, and the subtitle must say connected as soon as
    // that key press is handled.
    typeLine(view, QStringLiteral("ls"));
    QCOMPARE(subtitle(*screen), QStringLiteral("PTY connected · ann@box"));
    typeLine(view, QStringLiteral("echo second=$((2*8))"));
    QTRY_VERIFY_WITH_TIMEOUT(screen->transcript().contains(QStringLiteral("\nsecond=16")), 30000);
    QVERIFY(!screen->transcript().contains(QStringLiteral("package.json")));
}

void TestLocalTerminalScreen::previewWhenTheShellCannotStart()
{
    QTemporaryDir folder;
    std::unique_ptr<TerminalWorkspaceView> screen(
        makeScreen(folder.path(), folder.path() + QStringLiteral("/gone")));
    QTRY_VERIFY(screen->terminalView());
    TerminalView* view = screen->terminalView();
    const QString failure = QStringLiteral("posix_spawn failed: No such file or directory");
    QCOMPARE(subtitle(*screen), QStringLiteral("preview fallback: ") + failure);
    const QString defaults = TerminalSessionModel::defaultLines().join(u'\n');
    // The whole transcript is compared: the default lines twice, then the failure with the same
    // text as in the subtitle.
    QCOMPARE(screen->transcript(),
             defaults + u'\n' + defaults + QStringLiteral("\nPTY failed: ") + failure);
    QVERIFY(apptest::saveScreenshot(*screen, QStringLiteral("local-terminal-preview")));

    // Keys go to the preview: Up is kept as typed, Interrupt shows ^C.
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(screen->model().pendingInput(), QStringLiteral("\x1b[A"));
    click(*screen, "interruptButton");
    QVERIFY(screen->transcript().endsWith(QStringLiteral("\n^C")));
    // The submitted line must be pwd alone, without the Up sequence that was pending before the
    // interrupt. The prompt is trimmed because the transcript ends without its outer blanks.
    typeLine(view, QStringLiteral("pwd"));
    QVERIFY(screen->transcript().endsWith(QStringLiteral("pwd\n") + folder.path() + u'\n' +
                                          screen->model().prompt().trimmed()));
}

QTEST_MAIN(TestLocalTerminalScreen)
#include "tst_localterminalscreen.moc"
