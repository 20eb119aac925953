// Cutting a stream into lines as its pieces arrive, with what waits for a line end bounded.

#include "core/LineSplitter.h"

#include <QTest>

using core::LineSplitter;

using Pieces = QList<QByteArray>;

class TestLineSplitter final : public QObject {
    Q_OBJECT
private slots:
    void splits_data();
    void splits();
    void endlessLineStaysBounded();
};

void TestLineSplitter::splits_data()
{
    // Each piece is one call of take(). atEnd tells whether the last of those calls also announces
    // the end of the stream.
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<bool>("atEnd");
    QTest::addColumn<Pieces>("lines");
    QTest::addColumn<int>("dropped");
    QTest::newRow("LF, CR and CR LF") << Pieces{"a\nb\rc\r\nd\n"} << false
                                      << Pieces{"a", "b", "c", "d"} << 0;
    // The CR already ends the line, so the LF that opens the next piece must not add an empty one.
    QTest::newRow("CR LF split between pieces")
        << Pieces{"a\r", "\nb\n"} << false << Pieces{"a", "b"} << 0;
    QTest::newRow("a line in many pieces") << Pieces{"da", "ta: x", "y\n"} << false
                                           << Pieces{"data: xy"} << 0;
    QTest::newRow("unfinished line waits") << Pieces{"a\nbc"} << false << Pieces{"a"} << 0;
    QTest::newRow("unfinished line at the end") << Pieces{"a\nbc"} << true << Pieces{"a", "bc"}
                                                << 0;
    // The limit in these rows is 8 bytes, line end not counted: 8 are kept, 9 are dropped.
    QTest::newRow("a line at the limit is kept")
        << Pieces{QByteArray(8, 'x') + "\nok\n"} << false << Pieces{QByteArray(8, 'x'), "ok"} << 0;
    QTest::newRow("a long line in one piece is dropped")
        << Pieces{"a\n" + QByteArray(9, 'x') + "\nok\n"} << false << Pieces{"a", "ok"} << 1;
    // 6 + 6 bytes pass the limit, and zz and z still belong to the same line. All of it is skipped
    // up to the CR LF and counted once.
    QTest::newRow("a long line across pieces is dropped up to its end")
        << Pieces{"a\n" + QByteArray(6, 'x'), QByteArray(6, 'y'), "zz", "z\r\nok\n"} << false
        << Pieces{"a", "ok"} << 1;
    QTest::newRow("two long lines") << Pieces{QByteArray(20, 'x'), "\n", QByteArray(20, 'y'),
                                              "\nok"}
                                    << true << Pieces{"ok"} << 2;
    // The end of the stream does not release a cut-off rest of an overlong line; it only counts as
    // dropped.
    QTest::newRow("a long unfinished line at the end")
        << Pieces{"a\n", QByteArray(20, 'x')} << true << Pieces{"a"} << 1;
}

void TestLineSplitter::splits()
{
    QFETCH(Pieces, pieces);
    QFETCH(bool, atEnd);
    QFETCH(Pieces, lines);
    QFETCH(int, dropped);
    LineSplitter splitter(8);
    Pieces found;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        found += splitter.take(pieces[i], atEnd && i == pieces.size() - 1);
        // Checked after each piece, since a bound that held only at the end would miss growth in
        // between.
        QVERIFY(splitter.buffered() <= 8);
    }
    QCOMPARE(found, lines);
    QCOMPARE(splitter.droppedLines(), dropped);
}

void TestLineSplitter::endlessLineStaysBounded()
{
    // A peer that sends megabytes without a line end: held bytes never pass the limit, and the
    // next line after it arrives whole.
    LineSplitter splitter(64 * 1024);
    const QByteArray chunk(16 * 1024, 'x');
    qsizetype most = 0;
    // 4096 chunks of 16 KiB make 64 MiB, a thousand times the limit.
    for (int i = 0; i < 4096; ++i) {
        QVERIFY(splitter.take(chunk).isEmpty());
        most = std::max(most, splitter.buffered());
    }
    QVERIFY(most <= 64 * 1024);
    // The line feed closes the overlong line without yielding any part of it, and normal splitting
    // resumes right behind it.
    QCOMPARE(splitter.take("\ndata: ok\n"), Pieces{"data: ok"});
    QCOMPARE(splitter.droppedLines(), 1);
}

QTEST_GUILESS_MAIN(TestLineSplitter)
#include "tst_linesplitter.moc"
