// The terminal view's emulation, read through its test hooks: escape sequences, hyperlinks and
// clipboard writes cut out of the stream (also when split across feeds), the scrollback ring and
// reset.

#include "console/TerminalOscScanner.h"
#include "console/views/TerminalView.h"

#include <QTest>

#include <memory>

namespace {

// Feeds byte strings to the OSC scanner and to the terminal view and compares the results with
// fixed expectations. The scanner hands ordinary bytes and cut-out commands to a sink, which
// Recorded stores; the view reports events to a delegate, which Recorder stores, while screen
// contents are read from its rows, cells and cursor. Since a sequence may arrive in pieces, the
// split tests repeat their input with a new scanner or view for every cut that splits() yields.
// View tests get their grid from makeView, and the expected positions depend on its size.
struct Recorded final : TerminalOscScanner::Sink {
    QByteArray passed;
    QList<std::pair<TerminalOscScanner::Kind, QByteArray>> commands;
    void passThrough(const char* data, std::size_t size) override
    {
        passed.append(data, qsizetype(size));
    }
    void command(TerminalOscScanner::Kind kind, const QByteArray& payload) override
    {
        commands.append({kind, payload});
    }
};

// A delegate that records what the view reports.
struct Recorder final : TerminalViewDelegate {
    // toByteArray makes a copy, so the record does not depend on how long the viewed bytes live.
    QList<QByteArray> sent;
    QList<std::pair<int, int>> sizes;
    QStringList links;
    QList<QByteArray> clipboard;
    int bells = 0;
    void send(TerminalView&, QByteArrayView bytes) override { sent.append(bytes.toByteArray()); }
    void sizeChanged(TerminalView&, int columns, int rows) override
    {
        sizes.append({columns, rows});
    }
    void bell(TerminalView&) override { ++bells; }
    void requestOpenLink(TerminalView&, const QString& link,
                         const QHash<QString, QString>&) override
    {
        links.append(link);
    }
    void clipboardCopy(TerminalView&, const QByteArray& bytes) override { clipboard.append(bytes); }
};

// A view of exactly `columns` × `rows` cells.
std::unique_ptr<TerminalView> makeView(int columns = 20, int rows = 5)
{
    auto view = std::make_unique<TerminalView>();
    const QSize cell = view->cellSize();
    // The size hint is taken to be 80 columns wide plus whatever width the cells do not use, so
    // subtracting 80 cells leaves that extra. With cells 8 wide and a hint of 650, the extra is 10
    // and 20 columns need 160 + 10 = 170. Height has no such extra.
    view->resize(cell.width() * columns + view->sizeHint().width() - cell.width() * 80,
                 cell.height() * rows);
    view->show(); // a hidden widget learns its size when shown
    return view;
}

// Every split of `bytes` into two feeds, and one byte per feed.
QList<QList<QByteArray>> splits(const QByteArray& bytes)
{
    // For abc the result is {abc}, {a, bc}, {ab, c} and {a, b, c}. The input must not be empty:
    // the last list would then have no feeds, and the scanner test reads the first feed of each
    // list for its message.
    QList<QList<QByteArray>> all;
    all.append({bytes});
    for (qsizetype at = 1; at < bytes.size(); ++at)
        all.append({bytes.left(at), bytes.mid(at)});
    QList<QByteArray> single;
    for (char c : bytes)
        single.append(QByteArray(1, c));
    all.append(single);
    return all;
}

// 20 + 120 + 4 = 144 characters. The query at the end makes a link that was cut short differ from
// the expected one.
const QString longURL = u"https://example.com/" + QString(120, u'x') + u"?q=1";

} // namespace

using Kind = TerminalOscScanner::Kind;
// Makes the enum known to Qt's meta-type system, which test data columns go through. The macro
// specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Kind)

class TestTerminalEmulation final : public QObject {
    Q_OBJECT
private slots:
    void scannerCutsCommandsAtEverySplit_data();
    void scannerCutsCommandsAtEverySplit();
    void scannerDropsOversizedCommands();

    void escapeSequences_data();
    void escapeSequences();
    void cellLooks_data();
    void cellLooks();
    void hyperlinksAndClipboardAtEverySplit_data();
    void hyperlinksAndClipboardAtEverySplit();
    void hyperlinkOverwrittenIsGone();
    void clickOpensLinkOnlyWithoutDrag();
    void scrollbackRingKeepsTenThousandLinesAndResetEmptiesIt();
    void linksSurviveIntoScrollback();
    void sizeChangesAreReported();
    void bellAndQueryAnswersReachTheDelegate();
};

void TestTerminalEmulation::scannerCutsCommandsAtEverySplit_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("passed");
    // kinds and payloads run in parallel: entry i of both describes the command reported as number
    // i, so a row needs the same length in both.
    QTest::addColumn<QList<Kind>>("kinds");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::newRow("plain and CSI pass whole")
        << QByteArray("a\x1b[31mb\x1b[0m") << QByteArray("a\x1b[31mb\x1b[0m") << QList<Kind>{}
        << QList<QByteArray>{};
    QTest::newRow("title passes to the emulator")
        << QByteArray("\x1b]0;title\x07x") << QByteArray("\x1b]0;title\x07x") << QList<Kind>{}
        << QList<QByteArray>{};
    // The command number has to match up to its semicolon; a comparison of the first digit would
    // cut this sequence out.
    QTest::newRow("OSC 80 is not OSC 8")
        << QByteArray("\x1b]80;x\x07") << QByteArray("\x1b]80;x\x07") << QList<Kind>{}
        << QList<QByteArray>{};
    // The payload starts after "8;", so it still holds the parameter field, empty here, and the
    // semicolon before the address. The closing command has both fields empty, which leaves a lone
    // semicolon.
    QTest::newRow("hyperlink with BEL")
        << QByteArray("<\x1b]8;;https://a.example/\x07link\x1b]8;;\x07>") << QByteArray("<link>")
        << QList<Kind>{Kind::hyperlink, Kind::hyperlink}
        << QList<QByteArray>{";https://a.example/", ";"};
    // The terminator is ESC and a backslash. Both must be swallowed, and t is the first ordinary
    // byte after them.
    QTest::newRow("hyperlink with ST and parameters")
        << QByteArray("\x1b]8;id=7;http://b/\x1b\\t") << QByteArray("t")
        << QList<Kind>{Kind::hyperlink} << QList<QByteArray>{"id=7;http://b/"};
    // The scanner leaves the base64 text encoded; decoding shows up in the view tests further
    // down.
    QTest::newRow("clipboard write")
        << QByteArray("\x1b]52;c;aGVsbG8=\x07") << QByteArray() << QList<Kind>{Kind::clipboard}
        << QList<QByteArray>{"c;aGVsbG8="};
    // The byte 0x18 cancels the sequence: it vanishes together with the unfinished command,
    // nothing is reported, and z is ordinary text again.
    QTest::newRow("cancelled command is dropped")
        << QByteArray("\x1b]52;c;aGVs\x18z") << QByteArray("z") << QList<Kind>{}
        << QList<QByteArray>{};
    // Inside a command an ESC may begin the terminator or a new sequence, and the next byte
    // decides. Here it is a bracket, so the open command is dropped unreported and the held ESC
    // must come out in front of [1m.
    QTest::newRow("escape inside ends the command and starts its own")
        << QByteArray("\x1b]8;;http://c/\x1b[1m"
                      "B")
        << QByteArray("\x1b[1m"
                      "B")
        << QList<Kind>{} << QList<QByteArray>{};
    // The first ESC begins nothing the scanner cuts out and passes through, while the second still
    // has to open the command.
    QTest::newRow("escape escape bracket")
        << QByteArray("\x1b\x1b]8;;u\x07") << QByteArray("\x1b") << QList<Kind>{Kind::hyperlink}
        << QList<QByteArray>{";u"};
}

void TestTerminalEmulation::scannerCutsCommandsAtEverySplit()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, passed);
    QFETCH(QList<Kind>, kinds);
    QFETCH(QList<QByteArray>, payloads);
    for (const QList<QByteArray>& feeds : splits(input)) {
        TerminalOscScanner scanner;
        Recorded sink;
        for (const QByteArray& feed : feeds)
            scanner.feed(feed.constData(), std::size_t(feed.size()), sink);
        const QByteArray where = "split into " + QByteArray::number(feeds.size()) + " at " +
                                 QByteArray::number(feeds.first().size());
        // Percent encoding makes control bytes readable, ESC as %1B. The message is a named
        // variable because constData() points into it.
        const QByteArray message = where + ": " + sink.passed.toPercentEncoding();
        QVERIFY2(sink.passed == passed, message.constData());
        // A failed QCOMPARE leaves the test function, so the loop below cannot index past the
        // recorded commands.
        QCOMPARE(sink.commands.size(), kinds.size());
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            QCOMPARE(sink.commands[i].first, kinds[i]);
            QCOMPARE(sink.commands[i].second, payloads[i]);
        }
    }
}

void TestTerminalEmulation::scannerDropsOversizedCommands()
{
    TerminalOscScanner scanner;
    Recorded sink;
    // Ten bytes of address over the limit, even before the separator is counted. The literal is
    // broken before after because its a is a hex digit and would otherwise become part of the \x07
    // escape. The short link at the end shows that the scanner works again after the drop.
    const QByteArray huge = "\x1b]8;;" + QByteArray(TerminalOscScanner::hyperlinkLimit + 10, 'u') +
                            "\x07"
                            "after\x1b]8;;ok\x07";
    scanner.feed(huge.constData(), std::size_t(huge.size()), sink);
    QCOMPARE(sink.passed, QByteArray("after"));
    QCOMPARE(sink.commands.size(), 1);
    QCOMPARE(sink.commands[0].second, QByteArray(";ok"));
}

void TestTerminalEmulation::escapeSequences_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("lines"); // the screen's first rows
    // Cursor positions are zero-based here, while the sequences in the input count from one.
    QTest::addColumn<int>("cursorRow");
    QTest::addColumn<int>("cursorColumn");
    QTest::newRow("text and newline")
        << QByteArray("one\r\ntwo") << QStringList{u"one"_qs, u"two"_qs} << 1 << 3;
    // ESC [2;4H is row 1, column 3 in zero-based terms, so X has three blanks before it. Y is then
    // written at the top left and leaves the cursor at column 1.
    QTest::newRow("cursor position")
        << QByteArray("\x1b[2;4HX\x1b[1;1HY") << QStringList{u"Y"_qs, u"   X"_qs} << 0 << 1;
    // From column 3 the cursor goes back to 1 and forward to 2, where Z overwrites c and moves it
    // to 3.
    QTest::newRow("cursor forward and back")
        << QByteArray("abc\x1b[2D\x1b[1CZ") << QStringList{u"abZ"_qs} << 0 << 3;
    QTest::newRow("erase to end of line")
        << QByteArray("hello\x1b[1;3H\x1b[K") << QStringList{u"he"_qs} << 0 << 2;
    // Erasing the display does not move the cursor, which stays behind the b.
    QTest::newRow("erase display")
        << QByteArray("a\r\nb\x1b[2J") << QStringList{QString(), QString()} << 1 << 1;
    QTest::newRow("carriage return overwrites")
        << QByteArray("12345\rab") << QStringList{u"ab345"_qs} << 0 << 2;
    // The cursor counts cells, not characters: 2 + 2 + 1 = 5.
    QTest::newRow("wide characters take two cells")
        << QByteArray("日本x") << QStringList{u"日本x"_qs} << 0 << 5;
    QTest::newRow("combining character stays in its cell")
        << QByteArray("e\xcc\x81x") << QStringList{u"e\u0301x"_qs} << 0 << 2;
    // Leaving the alternate screen brings back the cursor as well as the text, hence column 4 and
    // not the position after alt.
    QTest::newRow("alternate screen leaves the main screen as it was")
        << QByteArray("main\x1b[?1049h\x1b[2Jalt\x1b[?1049l") << QStringList{u"main"_qs} << 0 << 4;
    QTest::newRow("split CSI and UTF-8 across feeds")
        << QByteArray("\x1b[2;2H\xe6\x97\xa5") << QStringList{QString(), u" 日"_qs} << 1 << 3;
    QTest::newRow("title does not print")
        << QByteArray("\x1b]0;a window title\x07ok") << QStringList{u"ok"_qs} << 0 << 2;
    QTest::newRow("line wraps at the right edge")
        << QByteArray("abcdefghijklmnopqrstUV") << QStringList{u"abcdefghijklmnopqrst"_qs, u"UV"_qs}
        << 1 << 2;
}

void TestTerminalEmulation::escapeSequences()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, lines);
    QFETCH(int, cursorRow);
    QFETCH(int, cursorColumn);
    // Whole, and one byte at a time: the result is the same.
    for (bool bytewise : {false, true}) {
        const auto view = makeView();
        // The row for wrapping has text of exactly 20 characters on its first line, so a grid of
        // another width would make its result meaningless.
        QCOMPARE(view->columns(), 20);
        if (bytewise) {
            for (char c : input)
                view->feed(QByteArrayView(&c, 1));
        } else {
            view->feed(QByteArrayView(input));
        }
        for (qsizetype row = 0; row < lines.size(); ++row)
            QCOMPARE(view->lineText(int(row)), lines[row]);
        // The extra parentheses keep the preprocessor from splitting the macro's argument at the
        // comma inside the braces.
        QCOMPARE(view->cursor(), (TerminalEmulator::Position{cursorRow, cursorColumn}));
    }
}

void TestTerminalEmulation::cellLooks_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background"); // invalid: the default
    QTest::addColumn<int>("attributes");
    QTest::addColumn<int>("width");
    const QColor fg = Qt::white;
    QTest::newRow("default") << QByteArray("a") << 0 << u"a"_qs << fg << QColor() << 0 << 1;
    QTest::newRow("red") << QByteArray("\x1b[31mr") << 0 << u"r"_qs << QColor(224, 0, 0) << QColor()
                         << 0 << 1;
    // Index 21 lies in the colour cube that starts at 16: 21 - 16 = 5 = 36 * 0 + 6 * 0 + 5, so red
    // and green are 0 and blue is at its highest step.
    QTest::newRow("256 colours") << QByteArray("\x1b[38;5;21mb") << 0 << u"b"_qs
                                 << QColor(0, 0, 255) << QColor() << 0 << 1;
    QTest::newRow("true colour background")
        << QByteArray("\x1b[48;2;10;20;30mx") << 0 << u"x"_qs << fg << QColor(10, 20, 30) << 0 << 1;
    QTest::newRow("bold underline reset")
        << QByteArray("\x1b[1;4mB\x1b[0mn") << 0 << u"B"_qs << fg << QColor()
        << int(TerminalEmulator::bold | TerminalEmulator::underline) << 1;
    QTest::newRow("after reset") << QByteArray("\x1b[1;4mB\x1b[0mn") << 1 << u"n"_qs << fg
                                 << QColor() << 0 << 1;
    // The cell keeps its foreground and default background and just carries the attribute, so code
    // that paints cells has to swap the colours itself.
    QTest::newRow("reverse") << QByteArray("\x1b[7mv") << 0 << u"v"_qs << fg << QColor()
                             << int(TerminalEmulator::reverse) << 1;
    QTest::newRow("wide left half")
        << QByteArray("日") << 0 << u"日"_qs << fg << QColor() << 0 << 2;
}

void TestTerminalEmulation::cellLooks()
{
    QFETCH(QByteArray, input);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    QFETCH(int, attributes);
    QFETCH(int, width);
    const auto view = makeView();
    // Must agree with fg in the data rows, which expect white wherever the input sets no
    // foreground.
    view->setColors(Qt::white, Qt::black);
    view->feed(QByteArrayView(input));
    const TerminalEmulator::Cell cell = view->cell(0, column);
    QCOMPARE(cell.text, text);
    QCOMPARE(TerminalView::paintColor(cell.foreground), foreground);
    QCOMPARE(cell.defaultBackground, !background.isValid());
    if (background.isValid())
        QCOMPARE(TerminalView::paintColor(cell.background), background);
    QCOMPARE(int(cell.attributes), attributes);
    QCOMPARE(cell.width, width);
}

void TestTerminalEmulation::hyperlinksAndClipboardAtEverySplit_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QList<int>>("linkedColumns");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QList<QByteArray>>("clipboard");
    // The link text here follows two plain characters, so it covers columns 2 to 5. The blank
    // after it is column 6 and must carry no link.
    QTest::newRow("link longer than the library's buffer")
        << QByteArray("a \x1b]8;;" + longURL.toUtf8() + "\x1b\\here\x1b]8;;\x1b\\ b")
        << u"a here b"_qs << QList<int>{2, 3, 4, 5} << longURL << QList<QByteArray>{};
    QTest::newRow("link with parameters, BEL")
        << QByteArray("\x1b]8;id=1;http://x.example/\x07go\x1b]8;;\x07!") << u"go!"_qs
        << QList<int>{0, 1} << u"http://x.example/"_qs << QList<QByteArray>{};
    // The payload is the base64 form of the UTF-8 bytes, and the delegate is expected to get them
    // decoded.
    QTest::newRow("clipboard write between text")
        << QByteArray("x\x1b]52;c;" + QByteArray("héllo").toBase64() + "\x07y") << u"xy"_qs
        << QList<int>{} << QString() << QList<QByteArray>{"héllo"};
    // A question mark asks for the clipboard's contents. The delegate must see no copy request,
    // and the check on recorder.sent makes sure that no answer goes back.
    QTest::newRow("clipboard read is refused") << QByteArray("x\x1b]52;c;?\x07y") << u"xy"_qs
                                               << QList<int>{} << QString() << QList<QByteArray>{};
    QTest::newRow("clipboard data that is not base64 is ignored")
        << QByteArray("\x1b]52;c;!!!\x07z") << u"z"_qs << QList<int>{} << QString()
        << QList<QByteArray>{};
}

void TestTerminalEmulation::hyperlinksAndClipboardAtEverySplit()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, line);
    QFETCH(QList<int>, linkedColumns);
    QFETCH(QString, link);
    QFETCH(QList<QByteArray>, clipboard);
    for (const QList<QByteArray>& feeds : splits(input)) {
        const auto view = makeView(40, 5);
        Recorder recorder;
        view->setDelegate(&recorder);
        for (const QByteArray& feed : feeds)
            view->feed(QByteArrayView(feed));
        QCOMPARE(view->lineText(0), line);
        // Goes over the full width and not just the text, so a link that leaks into the blank
        // cells is found too.
        for (int column = 0; column < view->columns(); ++column)
            QCOMPARE(view->cell(0, column).link, linkedColumns.contains(column) ? link : QString());
        QCOMPARE(recorder.clipboard, clipboard);
        QVERIFY(recorder.sent.isEmpty());
    }
}

void TestTerminalEmulation::hyperlinkOverwrittenIsGone()
{
    const auto view = makeView();
    view->feed(QByteArrayView("\x1b]8;;https://a/\x07link\x1b]8;;\x07"));
    QCOMPARE(view->cell(0, 1).link, u"https://a/"_qs);
    // The carriage return puts the cursor back on the linked cells. What is written while no link
    // is open replaces the old link along with the letter.
    view->feed(QByteArrayView("\rLINK"));
    QCOMPARE(view->lineText(0), u"LINK"_qs);
    for (int column = 0; column < 4; ++column)
        QCOMPARE(view->cell(0, column).link, QString());
    // Erased while a link is open: the blank cells belong to no link.
    view->feed(QByteArrayView("\r\n\x1b]8;;https://b/\x07x\x1b[K\x1b]8;;\x07"));
    QCOMPARE(view->cell(1, 0).link, u"https://b/"_qs);
    QCOMPARE(view->cell(1, 1).link, QString());
}

void TestTerminalEmulation::clickOpensLinkOnlyWithoutDrag()
{
    const auto view = makeView();
    Recorder recorder;
    view->setDelegate(&recorder);
    view->feed(QByteArrayView("ab\x1b]8;;https://a.example/\x07link\x1b]8;;\x07"));
    const QSize cell = view->cellSize();
    // Gives the middle of a cell in the top row, counted from the widget's left edge: with cells 8
    // wide, column 3 is at x = 28. The link covers columns 2 to 5, so column 0 is plain text.
    const auto at = [&](int column) {
        return QPoint(column * cell.width() + cell.width() / 2, cell.height() / 2);
    };
    // Printing the link opened nothing; a click on plain text neither.
    QVERIFY(recorder.links.isEmpty());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(0));
    QVERIFY(recorder.links.isEmpty());
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(3));
    QCOMPARE(recorder.links, QStringList{u"https://a.example/"_qs});
    // A drag that ends on the link selects and opens nothing.
    QTest::mousePress(view.get(), Qt::LeftButton, {}, at(0));
    QTest::mouseMove(view.get(), at(4));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at(4));
    QCOMPARE(recorder.links.size(), 1);
    // The selection includes the cells at both ends of the drag, so columns 0 to 4 of ablink give
    // ablin.
    QCOMPARE(view->selectedText(), u"ablin"_qs);
}

void TestTerminalEmulation::scrollbackRingKeepsTenThousandLinesAndResetEmptiesIt()
{
    const auto view = makeView(20, 5);
    // Set before the feed, because the ring has to hold this many lines while the output runs
    // through it.
    view->setScrollbackLines(10'000);
    QVERIFY(!view->canScroll());
    QByteArray output;
    for (int line = 1; line <= 10'050; ++line)
        output += "line " + QByteArray::number(line) + "\r\n";
    view->feed(QByteArrayView(output));
    // 10,050 lines and the empty cursor line on 5 rows: 10,046 left the screen, the oldest 46
    // of them fell out of the ring.
    QCOMPARE(view->emulator().scrollbackCount(), 10'000);
    QCOMPARE(view->lineText(-10'000), u"line 47"_qs);
    QCOMPARE(view->lineText(-1), u"line 10046"_qs);
    QCOMPARE(view->lineText(0), u"line 10047"_qs);
    QVERIFY(view->canScroll());
    // scrollTo takes a fraction, 0.0 for the oldest line and 1.0 for the bottom, whereas
    // scrollOffset counts lines up from the bottom.
    view->scrollTo(0.0);
    QCOMPARE(view->scrollOffset(), 10'000);
    view->scrollTo(1.0);
    QCOMPARE(view->scrollOffset(), 0);

    view->resetToInitialState();
    QCOMPARE(view->emulator().scrollbackCount(), 0);
    QVERIFY(!view->canScroll());
    QCOMPARE(view->lineText(0), QString());
    // With the scrollback empty, row -1 does not exist and reads as an empty string.
    QCOMPARE(view->lineText(-1), QString());
    QCOMPARE(view->cursor(), (TerminalEmulator::Position{0, 0}));
}

void TestTerminalEmulation::linksSurviveIntoScrollback()
{
    const auto view = makeView(20, 3);
    view->feed(QByteArrayView("\x1b]8;;https://old/\x07old\x1b]8;;\x07\r\n"));
    // old, a, b, c and d are five lines on three rows, so two leave the screen: old becomes row -2
    // and a row -1.
    view->feed(QByteArrayView("a\r\nb\r\nc\r\nd"));
    QCOMPARE(view->lineText(-2), u"old"_qs);
    QCOMPARE(view->cell(-2, 0).link, u"https://old/"_qs);
    QCOMPARE(view->cell(-1, 0).link, QString());
    QCOMPARE(view->lineText(-1), u"a"_qs);
}

void TestTerminalEmulation::sizeChangesAreReported()
{
    const auto view = makeView(20, 5);
    Recorder recorder;
    // Set after makeView has sized the widget, so the list starts empty and the resize below is
    // the first entry.
    view->setDelegate(&recorder);
    view->feed(QByteArrayView("keep"));
    const QSize cell = view->cellSize();
    // Growing by whole cells from the current size keeps the extra width that makeView worked out:
    // 20 + 10 = 30 columns and 5 + 2 = 7 rows.
    view->resize(view->width() + cell.width() * 10, view->height() + cell.height() * 2);
    QCOMPARE(recorder.sizes, (QList<std::pair<int, int>>{{30, 7}}));
    QCOMPARE(view->columns(), 30);
    QCOMPARE(view->rows(), 7);
    QCOMPARE(view->lineText(0), u"keep"_qs);
    // A size that gives the same grid reports nothing.
    view->resize(view->width() + 1, view->height());
    QCOMPARE(recorder.sizes.size(), 1);
}

void TestTerminalEmulation::bellAndQueryAnswersReachTheDelegate()
{
    const auto view = makeView();
    Recorder recorder;
    view->setDelegate(&recorder);
    // Rings the bell, moves the cursor to row 2, column 3 and asks where it is. The answer uses
    // the same counting from one, hence 2;3 and not 1;2.
    view->feed(QByteArrayView("\x07\x1b[2;3H\x1b[6n"));
    QCOMPARE(recorder.bells, 1);
    // The cursor position report goes back to the far side.
    QCOMPARE(recorder.sent, QList<QByteArray>{"\x1b[2;3R"});
}

QTEST_MAIN(TestTerminalEmulation)
#include "tst_terminalemulation.moc"
