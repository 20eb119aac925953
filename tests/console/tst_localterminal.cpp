// The local terminal's model: the output filter and line store, the preview pseudo-shell, and
// the user's login shell on a real pseudo-terminal.
#include "console/TerminalOutputFilter.h"
#include "console/TerminalSessionModel.h"
#include "platform/linux/PTYProcess.h"
#include "support/PTYShell.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <poll.h>

namespace {

// User, host and path are fixed, so the preview's prompt is known in advance. The shell starter is
// replaced in every case, but no shell runs before start(); until then the model answers as the
// preview. By default the store already holds the entry "one".
std::unique_ptr<TerminalSessionModel> makeModel(TerminalSessionModel::Options options,
                                                QStringList lines = {QStringLiteral("one")})
{
    options.startShell = testsupport::ptyShell();
    return std::make_unique<TerminalSessionModel>(
        QStringLiteral("Local"), QStringLiteral("box"), QStringLiteral("ann"),
        QStringLiteral("/home/ann"), std::move(lines), std::move(options));
}

// Fixes what the real shell's output depends on. Home is the test's own folder, so bash finds no
// personal startup files there. TERM is "dumb" on purpose: a later test expects the model to
// replace it. With 100 columns and 30 rows, stty prints "30 100".
TerminalSessionModel::Options shellOptions(const QString& folder)
{
    TerminalSessionModel::Options options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    options.environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    options.environment.insert(QStringLiteral("HOME"), folder);
    options.workingDirectory = folder;
    options.columns = 100;
    options.rows = 30;
    return options;
}

// Entries are joined by line feeds, so a search cannot match across two entries unless it contains
// the break.
QString shown(const TerminalSessionModel& model)
{
    return model.lines().join(u'\n');
}

} // namespace

// The tests up to the output handler's mostly use the preview, which answers at once, so they
// compare directly. Those that type into a real shell must wait with the event loop running,
// because its output arrives through that loop.
class TestLocalTerminal final : public QObject {
    Q_OBJECT

private slots:
    void outputFilter_data();
    void outputFilter();
    void lineStoreSplitsAtLineBreaks_data();
    void lineStoreSplitsAtLineBreaks();
    void lineStoreKeepsTheNewestLines();
    void previewAnswersCommands_data();
    void previewAnswersCommands();
    void previewKeysAndHistory();
    void outputHandlerGetsStoredLinesOnlyWhileDisconnected();
    void loginShell_data();
    void loginShell();
    void spawnFailureFallsBackToPreview();
    void realShellRunsOnItsOwnTerminal();
    void realShellIsInterruptedAndReportsItsExit();
    void afterTheShellExitsReturnStartsANewOne();
    void terminalGetsTheShellsBytesAndTheStoreJoinsCutSequences();
    void modelTextReachesTheTerminalAsLines();
    void floodLeavesTheEventLoopTurns();
    void largePasteArrivesWhole();
    void exitBySignalIsNamed();
};

void TestLocalTerminal::outputFilter_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("plain");
    const QString esc(QChar(0x1b));
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("CR LF kept") << QStringLiteral("a\r\nb") << QStringLiteral("a\r\nb");
    // A carriage return without a line feed, after text, counts as a line break. The filter does
    // not go back and overwrite the line as a real terminal would.
    QTest::newRow("lone CR") << QStringLiteral("a\rb") << QStringLiteral("a\nb");
    // As a shell ends a command line: a carriage return where a line starts moves nothing.
    QTest::newRow("CR at a line's start")
        << QStringLiteral("ls\r\n") + QChar(0x1b) + QStringLiteral("[?2004l\rout\r\r\n")
        << QStringLiteral("ls\r\nout\r\n");
    // The whole sequence goes, its parameters and final letter included, and the text between two
    // of them stays.
    QTest::newRow("colour") << esc + QStringLiteral("[1;32mword") + esc + QStringLiteral("[0m")
                            << QStringLiteral("word");
    QTest::newRow("OSC with BEL") << esc + QStringLiteral("]0;title\x07x") << QStringLiteral("x");
    // The title contains an ESC followed by "t", which does not end it. Only ESC with a backslash
    // does, so everything before "y" is dropped.
    QTest::newRow("OSC with ST") << esc + QStringLiteral("]0;ti") + esc + QStringLiteral("t") +
                                        esc + QStringLiteral("\\y")
                                 << QStringLiteral("y");
    // ESC and the bracket are dropped as a pair, and the letter after them stays as text. The row
    // fixes this behaviour.
    QTest::newRow("charset") << esc + QStringLiteral("(B") << QStringLiteral("B");
    QTest::newRow("trailing ESC") << QStringLiteral("ab") + esc << QStringLiteral("ab");
    // A sequence that never ends swallows the rest of the text, so no half of it is shown.
    QTest::newRow("unterminated CSI")
        << QStringLiteral("a") + esc + QStringLiteral("[12;") << QStringLiteral("a");
    // Both characters are removed without effect: the backspace does not take the "b" away.
    QTest::newRow("backspace and DEL") << QStringLiteral("ab\bc\x7f") << QStringLiteral("abc");
}

void TestLocalTerminal::outputFilter()
{
    QFETCH(QString, raw);
    QFETCH(QString, plain);
    QCOMPARE(TerminalOutputFilter::text(raw), plain);
}

void TestLocalTerminal::lineStoreSplitsAtLineBreaks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("CR LF is one break")
        << QStringLiteral("a\r\nb") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // A break at the very end opens one more entry, which is empty: "a\nb\n" gives three.
    QTest::newRow("LF") << QStringLiteral("a\nb\n")
                        << QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                       QStringLiteral("")};
    QTest::newRow("no break") << QStringLiteral("ab") << QStringList{QStringLiteral("ab")};
}

void TestLocalTerminal::lineStoreSplitsAtLineBreaks()
{
    QFETCH(QString, text);
    QFETCH(QStringList, added);
    // The preview shows pasted text as typed, through the same path as the shell's output.
    auto model = makeModel({});
    QString received;
    // Setting a handler replays the stored lines to it straight away. The buffer is emptied
    // afterwards so that it holds just what the insertion produces.
    model->setOutputHandler([&](const QString& t) { received += t; });
    received.clear();
    model->insertInput(text);
    QCOMPARE(received, text);
    // New text starts an entry of its own and is not joined to "one". The handler received the
    // text with its breaks unchanged; only the store splits it.
    QCOMPARE(model->lines(), QStringList{QStringLiteral("one")} + added);
}

void TestLocalTerminal::lineStoreKeepsTheNewestLines()
{
    QStringList full;
    for (int i = 0; i < TerminalSessionModel::maxLines; ++i)
        full.append(QString::number(i));
    // The store starts exactly full, with entries "0" up to maxLines - 1. Adding "x" pushes out
    // "0", so "1" becomes the first.
    auto model = makeModel({}, full);
    model->insertInput(QStringLiteral("x"));
    QCOMPARE(model->lines().size(), TerminalSessionModel::maxLines);
    QCOMPARE(model->lines().first(), QStringLiteral("1"));
    QCOMPARE(model->lines().last(), QStringLiteral("x"));

    // Now one place is free and one insertion adds two entries. That is one too many, so again
    // just "0" goes: the limit is applied to the result, not once per insertion.
    full.removeLast();
    auto other = makeModel({}, full);
    other->insertInput(QStringLiteral("x\ny"));
    QCOMPARE(other->lines().size(), TerminalSessionModel::maxLines);
    QCOMPARE(other->lines().mid(other->lines().size() - 2),
             (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    QCOMPARE(other->lines().first(), QStringLiteral("1"));
}

void TestLocalTerminal::previewAnswersCommands_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reply");
    QTest::newRow("pwd") << QStringLiteral("pwd") << QStringLiteral("/home/ann");
    // The blanks are shown as typed but trimmed before the command is looked up and before it
    // enters the history.
    QTest::newRow("ls with blanks")
        << QStringLiteral("  ls ")
        << QStringLiteral("README.md  package.json  server.js  linux  scripts  tests");
    // An empty reply still takes its line, so a blank one stands between the command and the next
    // prompt.
    QTest::newRow("bare echo") << QStringLiteral("echo") << QString();
    // Only the bare word is known. With an argument it is an unknown command, and the preview
    // repeats the whole of it in its fixed sentence.
    QTest::newRow("other") << QStringLiteral("echo hi")
                           << QStringLiteral("preview fallback active: echo hi");
}

void TestLocalTerminal::previewAnswersCommands()
{
    QFETCH(QString, typed);
    QFETCH(QString, reply);
    auto model = makeModel({});
    QString received;
    model->setOutputHandler([&](const QString& t) { received += t; });
    received.clear();
    for (const QChar c : typed)
        model->sendKey(QString(c));
    // Each key is echoed as it comes, so before Return the output equals the input, blanks
    // included.
    QCOMPARE(received, typed);
    model->sendKey(QStringLiteral("\r"));
    // For "pwd" this is the typed word, a line feed, "/home/ann", another line feed and the new
    // prompt, with no line feed after the prompt.
    QCOMPARE(received, typed + u'\n' + reply + u'\n' + model->prompt());
    QCOMPARE(model->prompt(), QStringLiteral("ann@box:/home/ann$ "));
    QCOMPARE(model->commandHistory(), QStringList{typed.trimmed()});
    QVERIFY(model->pendingInput().isEmpty());
}

void TestLocalTerminal::previewKeysAndHistory()
{
    auto model = makeModel({});
    // Return on a blank line does nothing; DEL takes the last character back.
    model->insertInput(QStringLiteral("  "));
    // A blank line is not submitted: nothing is returned and the blanks stay pending.
    QCOMPARE(model->submitPendingInput(), std::nullopt);
    QCOMPARE(model->pendingInput(), QStringLiteral("  "));
    model->sendKey(QString(QChar(0x7f)));
    model->sendKey(QString(QChar(0x7f)));
    // The third DEL meets an empty input and must do nothing.
    model->sendKey(QString(QChar(0x7f)));
    QVERIFY(model->pendingInput().isEmpty());

    for (const QString& command : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        model->insertInput(command);
        QCOMPARE(model->submitPendingInput(), std::optional(command));
    }
    // Four steps back over three commands: the index stops at 0, the oldest, and does not wrap or
    // become empty.
    for (int i = 0; i < 4; ++i)
        model->historyPrevious();
    QCOMPARE(model->historyIndex(), std::optional<qsizetype>(0));
    QCOMPARE(model->pendingInput(), QStringLiteral("a"));
    model->historyNext();
    model->historyNext();
    QCOMPARE(model->pendingInput(), QStringLiteral("c"));
    // Stepping past the newest command leaves the history: the index is empty again and so is the
    // input line.
    model->historyNext();
    QCOMPARE(model->historyIndex(), std::nullopt);
    QVERIFY(model->pendingInput().isEmpty());

    // Interrupt shows ^C; "clear" empties the store and emits a line feed only.
    model->insertInput(QStringLiteral("half"));
    QString received;
    model->setOutputHandler([&](const QString& t) { received += t; });
    received.clear();
    model->interrupt();
    QCOMPARE(received, QStringLiteral("^C\n"));
    QVERIFY(model->pendingInput().isEmpty());
    model->insertInput(QStringLiteral("clear"));
    // Drops the echo of the word itself, so the comparison sees only what submitting it emits.
    received.clear();
    model->submitPendingInput();
    QCOMPARE(received, QStringLiteral("\n"));
    // The line feed emitted after emptying is split like other text, which gives two empty
    // entries.
    QCOMPARE(model->lines(), (QStringList{QString(), QString()}));
}

void TestLocalTerminal::outputHandlerGetsStoredLinesOnlyWhileDisconnected()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()), {QStringLiteral("a"), QStringLiteral("b")});
    QStringList calls;
    model->setOutputHandler([&](const QString& t) { calls.append(t); });
    // The replay comes as a single call, with a line feed after every stored line, the last one
    // included.
    QCOMPARE(calls, QStringList{QStringLiteral("a\nb\n")});

    model->start();
    QVERIFY(model->isConnected());
    QCOMPARE(model->status(), QStringLiteral("connected"));
    // Once a shell runs, the path is the folder it was started in and no longer the one given to
    // the constructor.
    QCOMPARE(model->currentPath(), folder.path());
    calls.clear();
    model->setOutputHandler([&](const QString& t) { calls.append(t); });
    // A handler set while the shell runs gets no replay; it only receives what comes afterwards.
    QVERIFY(calls.isEmpty());
}

void TestLocalTerminal::loginShell_data()
{
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("executable") << QStringLiteral("/bin/sh") << QStringLiteral("/bin/sh");
    QTest::newRow("absent") << QString() << QStringLiteral("/bin/bash");
    QTest::newRow("missing file") << QStringLiteral("/bin/zsh-nowhere")
                                  << QStringLiteral("/bin/bash");
    // A folder can carry the executable bit too, so that bit alone is not enough: the path must be
    // a file.
    QTest::newRow("a folder") << QStringLiteral("/bin") << QStringLiteral("/bin/bash");
    // Only absolute paths are accepted; the name is not searched for in PATH.
    QTest::newRow("relative") << QStringLiteral("sh") << QStringLiteral("/bin/bash");
}

void TestLocalTerminal::loginShell()
{
    QFETCH(QString, shell);
    QFETCH(QString, chosen);
    QProcessEnvironment environment;
    // The row without a shell leaves the variable out altogether instead of setting it to nothing.
    if (!shell.isEmpty())
        environment.insert(QStringLiteral("SHELL"), shell);
    QCOMPARE(TerminalSessionModel::loginShell(environment), chosen);
}

void TestLocalTerminal::spawnFailureFallsBackToPreview()
{
    QTemporaryDir folder;
    TerminalSessionModel::Options options = shellOptions(folder.path());
    // The folder does not exist, so the spawn fails on changing into it and not on the shell
    // itself.
    options.workingDirectory = folder.path() + QStringLiteral("/gone");
    auto model = makeModel(options, TerminalSessionModel::defaultLines());
    QString received;
    model->setOutputHandler([&](const QString& t) { received += t; });
    model->start();
    QVERIFY(!model->isConnected());
    QVERIFY(!model->process());
    const QString failure = QStringLiteral("posix_spawn failed: No such file or directory");
    QCOMPARE(model->status(), QStringLiteral("preview fallback: ") + failure);
    const QString defaults = TerminalSessionModel::defaultLines().join(u'\n');
    // The default lines appear twice: once as the replay when the handler was set, and once more
    // when the failed start prints them ahead of its message.
    QCOMPARE(received,
             defaults + u'\n' + defaults + QStringLiteral("\nPTY failed: ") + failure + u'\n');
    // A later start tries again; the preview answers meanwhile.
    model->sendKey(QStringLiteral("p"));
    QCOMPARE(model->pendingInput(), QStringLiteral("p"));
}

void TestLocalTerminal::realShellRunsOnItsOwnTerminal()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    model->start();
    QVERIFY(model->isConnected());
    // The window size, the terminal's variables and a session of its own (the shell leads it).
    model->sendKey(
        QStringLiteral("read -r _ _ _ _ _ sid _ < /proc/$$/stat; echo size=$(stty size) "
                       "vars=$TERM,$COLORTERM,$TARNWICK_TERMINAL lead=$((sid == $$))\r"));
    // The sixth field of /proc/<pid>/stat is the session id, so five fields are skipped; equal to
    // the shell's own pid, it gives lead=1. The typed command is echoed as well, but with "$(stty
    // size)" unexpanded, so only the real output can match. TERM was set to "dumb" and must have
    // been replaced.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral(
                                 "size=30 100 vars=xterm-256color,truecolor,1 lead=1")),
                             30000);
    // Columns come first here, while stty prints rows first: 120 by 40 reads "40 120".
    model->setWindowSize(120, 40);
    model->sendKey(QStringLiteral("echo now=$(stty size)\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral("now=40 120")), 30000);
    // Starting again does nothing once a shell runs.
    platform::PseudoTerminal* process = model->process();
    model->start();
    QCOMPARE(model->process(), process);
}

void TestLocalTerminal::realShellIsInterruptedAndReportsItsExit()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    model->start();
    // The interrupt reaches the foreground job: the next command runs long before the sleep
    // would have ended.
    model->sendKey(QStringLiteral("(echo running=$((2+3)); exec sleep 100)\r"));
    // The sum is worked out by the shell, so "running=5" cannot come from the echo of the typed
    // line. The wait is needed: an interrupt sent before the job runs would reach the prompt
    // instead. exec puts sleep in the subshell's place, leaving one process to interrupt.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral("running=5")), 30000);
    model->interrupt();
    model->sendKey(QStringLiteral("echo after=$((40+3))\r"));
    // The 30 seconds allowed here are fewer than the 100 of the sleep, so the command can only
    // have run because the interrupt ended it.
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral("after=43")), 30000);

    QSignalSpy connected(model.get(), &TerminalSessionModel::isConnectedChanged);
    model->sendKey(QStringLiteral("exit 3\r"));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isConnected(), 30000);
    QCOMPARE(model->status(), QStringLiteral("exited 3"));
    // The notice is the last thing in the store: the exit code, a blank line and the hint that
    // Return starts a new shell.
    QVERIFY(shown(*model).endsWith(
        QStringLiteral("\n[process exited: 3]\n\nPress Return to start a new shell.\n")));
    // Its terminal reported the end: nothing more is awaited.
    QVERIFY(model->process()->hasExited());
    QVERIFY(!model->process()->isReading());
}

void TestLocalTerminal::afterTheShellExitsReturnStartsANewOne()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    model->start();
    model->sendKey(QStringLiteral("exit 4\r"));
    QTRY_VERIFY_WITH_TIMEOUT(model->hasExited(), 30000);
    // A QPointer turns null when its object is deleted, which is how the end of the test sees the
    // old process go.
    const QPointer<platform::PseudoTerminal> first = model->process();

    // Nothing answers typing now: no made-up reply, nothing pending.
    const QStringList before = model->lines();
    for (const QString& key : {QStringLiteral("l"), QStringLiteral("s")})
        model->sendKey(key);
    model->insertInput(QStringLiteral("pwd"));
    QVERIFY(model->pendingInput().isEmpty());
    QVERIFY(model->commandHistory().isEmpty());
    QCOMPARE(model->lines(), before);

    // Return starts a new shell, which answers.
    model->sendKey(QStringLiteral("\r"));
    // Starting is finished when sendKey() returns, so this needs no wait.
    QVERIFY(model->isConnected());
    QCOMPARE(model->status(), QStringLiteral("connected"));
    // The model has moved on to a new process object at once, while the old one may live a little
    // longer; its deletion is therefore awaited separately.
    QVERIFY(model->process() != first.data());
    model->sendKey(QStringLiteral("echo again=$((5*5))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral("again=25")), 30000);
    QVERIFY(!shown(*model).contains(QStringLiteral("preview fallback active")));
    QTRY_VERIFY(!first); // the old process object goes
}

void TestLocalTerminal::terminalGetsTheShellsBytesAndTheStoreJoinsCutSequences()
{
    // The shell prints the start of a colour sequence, waits for a line of input, then its end:
    // the terminal gets every byte as printed, the line store only the text.
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    QByteArray bytes;
    // A view does not own its bytes, so each piece is copied before the handler returns.
    model->setTerminalHandler([&](QByteArrayView piece) { bytes += piece.toByteArray(); });
    model->start();
    // The shell's printf turns \033 into ESC, so the two parts together make ESC[31m, cut after
    // the "3". The read between them keeps the second part back until Return is sent, which forces
    // the model to receive the halves separately.
    model->sendKey(QStringLiteral("printf 'A\\033[3'; read -r _; printf '1mRED\\033[0m\\n'\r"));
    // The echo of the command holds a backslash and digits, not an ESC byte, so this matches only
    // what printf wrote. Return must not be sent earlier, or both halves could arrive in one read.
    QTRY_VERIFY_WITH_TIMEOUT(bytes.contains("A\x1b[3"), 30000);
    model->sendKey(QStringLiteral("\r"));
    QTRY_VERIFY_WITH_TIMEOUT(bytes.contains("1mRED\x1b[0m\r\n"), 30000);
    // (Each read adds its own entries, so the word is an entry of its own.)
    QVERIFY2(model->lines().contains(QStringLiteral("RED")), qPrintable(shown(*model)));
    // A filter that began afresh with each read would take "1m" for text, and the entry would read
    // "1mRED".
    QVERIFY2(!model->lines().contains(QStringLiteral("1mRED")), qPrintable(shown(*model)));
}

void TestLocalTerminal::modelTextReachesTheTerminalAsLines()
{
    // The model's own texts start every line at the left edge and carry no escape sequences.
    auto model = makeModel({}, {QStringLiteral("one"), QStringLiteral("two")});
    QByteArray bytes;
    model->setTerminalHandler([&](QByteArrayView piece) { bytes += piece.toByteArray(); });
    // Setting the terminal handler replays the stored lines as well, ending each with CR LF
    // because a terminal needs the CR to return to the left edge.
    QCOMPARE(bytes, QByteArray("one\r\ntwo\r\n"));
    bytes.clear();
    model->insertInput(QStringLiteral("a\x1b[31mb\nc\r\nd"));
    // The colour sequence is gone, the lone line feed has become CR LF, and the existing CR LF has
    // not been given a second CR.
    QCOMPARE(bytes, QByteArray("ab\r\nc\r\nd"));
}

void TestLocalTerminal::floodLeavesTheEventLoopTurns()
{
    // A reader slower than the program: it returns only once more output is waiting, so the
    // terminal is never found empty while the program prints. The event loop must still get
    // turns long before the program is done.
    QTemporaryDir folder;
    // The argument list includes the program's own name as its first element, as exec expects. The
    // last two numbers are columns and rows.
    platform::PTYProcess process(QStringLiteral("/usr/bin/seq"),
                                 {QStringLiteral("seq"), QStringLiteral("1"),
                                  QStringLiteral("400000")},
                                 QProcessEnvironment::systemEnvironment().toStringList(),
                                 folder.path(), 80, 24);
    // The numbers 1 to 400000 have 2288895 digits; with a line feed each that is 2688895 bytes.
    // The terminal adds a carriage return per line, which makes 3088895 in the end.
    qint64 total = 0;
    qint64 atTurn = -1;
    bool armed = false;
    bool exited = false;
    connect(&process, &platform::PTYProcess::dataRead, this, [&](const QByteArray& bytes) {
        total += bytes.size();
        // The first piece sets a timer of zero length. It fires when the event loop next gets a
        // turn, and notes how many bytes had been read by then.
        if (!armed) {
            armed = true;
            QTimer::singleShot(0, this, [&] { atTurn = total; });
        }
        pollfd more{process.masterFD(), POLLIN, 0};
        ::poll(&more, 1, 5000);
    });
    connect(&process, &platform::PTYProcess::exited, this, [&] { exited = true; });
    QTRY_VERIFY_WITH_TIMEOUT(exited, 120000);
    // Stays -1 if the loop had no turn before the program was done.
    QVERIFY(atTurn > 0);
    // A quarter of the total is 772223 bytes. A reader that drained the terminal until it was
    // empty would come near the full total before the timer could fire.
    QVERIFY2(atTurn < total / 4, qPrintable(QStringLiteral("first turn after %1 of %2 bytes")
                                                .arg(atTurn)
                                                .arg(total)));
    // Every line arrived, the last one before the news of the end.
    QCOMPARE(total, qint64(2688895) + 400000);
}

void TestLocalTerminal::largePasteArrivesWhole()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    model->start();
    const QString target = folder.path() + QStringLiteral("/pasted.txt");
    // The relative name ends up in the test's folder, because that is the shell's working
    // directory.
    model->sendKey(QStringLiteral("cat > pasted.txt\r"));
    QByteArray paste;
    // Each line is its number padded to 99 characters plus a line feed, so lost or swapped lines
    // would show. It takes 10486 lines, 1048600 bytes, to reach a megabyte. Such short lines also
    // stay well below the 4096 bytes Linux allows for one line in a terminal's line mode.
    for (int line = 0; paste.size() < 1024 * 1024; ++line)
        paste += QByteArray::number(line).rightJustified(99, '.') + '\n';
    paste.truncate(1024 * 1024);
    // Truncating cuts 24 bytes off the last line, its line feed among them. The last byte is made
    // a line feed again because Ctrl-D means end of input only at the start of a line; elsewhere
    // it just hands over what was typed so far.
    paste.back() = '\n';
    model->insertInput(QString::fromLatin1(paste));
    model->sendKey(QString(QChar(0x04)));
    // The shell reads this once cat has ended, so "done=2" tells that the file is complete and can
    // be read.
    model->sendKey(QStringLiteral("echo done=$((1+1))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(shown(*model).contains(QStringLiteral("done=2")), 60000);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Comparing the sizes first reports two readable numbers if bytes are missing; the contents
    // are then compared as a whole.
    QCOMPARE(written.size(), paste.size());
    QVERIFY(written == paste);
}

void TestLocalTerminal::exitBySignalIsNamed()
{
    QTemporaryDir folder;
    auto model = makeModel(shellOptions(folder.path()));
    model->start();
    // $$ is the shell's own pid. Killed this way it leaves no exit code, so the status names the
    // signal instead of a number as after "exit 3".
    model->sendKey(QStringLiteral("kill -9 $$\r"));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isConnected(), 30000);
    QCOMPARE(model->status(), QStringLiteral("exited signal 9"));
}

// Only the event loop is needed, for reading the terminals and for timers. A QCoreApplication
// provides that without a display.
QTEST_GUILESS_MAIN(TestLocalTerminal)
#include "tst_localterminal.moc"
