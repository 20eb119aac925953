// The rules of a Runner's log page: its lines, the compose services they name and the lines a
// service and a search text leave.
#include "assist/LogLines.h"

#include <QTest>

using LogLines::composeServiceNames;
using LogLines::filterLogLines;

// Qt Test runs each slot that has a `_data` partner once per table row, fetching by name the
// columns the partner declared. Whole lists are compared, so the order and number of lines count
// as well as their text.
class TestLogLines final : public QObject {
    Q_OBJECT
private slots:
    void split_data();
    void split();
    void serviceNames_data();
    void serviceNames();
    void filter_data();
    void filter();
    void lastCharacters();
};

void TestLogLines::split_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("lines");
    // Empty output has no lines at all, whereas a plain QString::split() would give one empty
    // line.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("one") << u"a"_qs << QStringList{u"a"_qs};
    // The closing line feed leaves an empty third line, so splitting drops nothing.
    QTest::newRow("ending with a line feed") << u"a\nb\n"_qs << QStringList{u"a"_qs, u"b"_qs, {}};
    QTest::newRow("carriage return kept") << u"a\r\nb"_qs << QStringList{u"a\r"_qs, u"b"_qs};
}

void TestLogLines::split()
{
    QFETCH(QString, output);
    QFETCH(QStringList, lines);
    QCOMPARE(LogLines::split(output), lines);
}

void TestLogLines::serviceNames_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("names");
    // "web-1" twice and "web-2" fold into one "web", and "db" comes first although its line is
    // third.
    QTest::newRow("sorted, each once")
        << QStringList{u"web-1  | started"_qs, u"web-2 | x"_qs, u"db-1 | y"_qs, u"web-1 | z"_qs}
        << QStringList{u"db"_qs, u"web"_qs};
    // A tail of no digits goes too: "cache-" loses its bare dash.
    QTest::newRow("numeric tails go") << QStringList{u"worker-12 | x"_qs, u"cache- | x"_qs}
                                      << QStringList{u"cache"_qs, u"worker"_qs};
    // "2a" starts with a digit but is no number, so "db-2a" stays whole.
    QTest::newRow("other tails stay") << QStringList{u"api-beta | x"_qs, u"db-2a | x"_qs}
                                      << QStringList{u"api-beta"_qs, u"db-2a"_qs};
    // "-3" is all tail, so no name remains.
    QTest::newRow("nothing left, no bar, blank")
        << QStringList{u"-3 | x"_qs, u"plain line"_qs, u" \t| x"_qs, QString()} << QStringList();
    // Trimming comes before the tail is cut: "app-1" becomes "app", and the second bar belongs to
    // the message.
    QTest::newRow("tabs and blanks trimmed, first bar counts")
        << QStringList{u"\t app-1 \t| a | b"_qs} << QStringList{u"app"_qs};
    // A name that is too long is left out, not shortened to 60.
    QTest::newRow("60 characters allowed, 61 not")
        << QStringList{QString(60, u'a') + u"|x"_qs, QString(61, u'b') + u"|x"_qs}
        << QStringList{QString(60, u'a')};
}

void TestLogLines::serviceNames()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, names);
    QCOMPARE(composeServiceNames(lines), names);
}

void TestLogLines::filter_data()
{
    QTest::addColumn<std::optional<QString>>("service");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("shown");
    const QStringList all{u"web | plain"_qs,       u"web-1 | Error one"_qs,
                          u"web-cache-1 | two"_qs, u"webapp | ERROR three"_qs,
                          u"db-1 | error four"_qs, u"no bar error"_qs};
    QTest::newRow("nothing filters") << std::optional<QString>() << QString() << all;
    // A service that is set but empty filters nothing, just like one not set.
    QTest::newRow("empty service, blank query") << std::optional(QString()) << u" \t "_qs << all;
    // The name must be "web" itself or go on with a dash, which lets "web-cache-1" in and keeps
    // "webapp" out.
    QTest::newRow("service web") << std::optional(u"web"_qs) << QString()
                                 << QStringList{u"web | plain"_qs, u"web-1 | Error one"_qs,
                                                u"web-cache-1 | two"_qs};
    QTest::newRow("query in any case, trimmed")
        << std::optional<QString>() << u"  ERROR "_qs
        << QStringList{u"web-1 | Error one"_qs, u"webapp | ERROR three"_qs, u"db-1 | error four"_qs,
                       u"no bar error"_qs};
    // Both conditions must hold: "webapp" and "db-1" match the text but not the service.
    QTest::newRow("both") << std::optional(u"web"_qs) << u"error"_qs
                          << QStringList{u"web-1 | Error one"_qs};
    QTest::newRow("nothing left") << std::optional(u"db"_qs) << u"plain"_qs << QStringList();
}

void TestLogLines::filter()
{
    QFETCH(std::optional<QString>, service);
    QFETCH(QString, query);
    QFETCH(QStringList, shown);
    // Keep this list equal to the one in filter_data(), whose expected rows are picked from it.
    const QStringList all{u"web | plain"_qs,       u"web-1 | Error one"_qs,
                          u"web-cache-1 | two"_qs, u"webapp | ERROR three"_qs,
                          u"db-1 | error four"_qs, u"no bar error"_qs};
    QCOMPARE(filterLogLines(all, service, query), shown);
}

void TestLogLines::lastCharacters()
{
    // Asking for more than there is gives the whole text.
    QCOMPARE(LogLines::lastCharacters(u"abc"_qs, 5), u"abc"_qs);
    QCOMPARE(LogLines::lastCharacters(u"abcdef"_qs, 2), u"ef"_qs);
    // A character outside the basic plane is left out whole, never cut in half.
    const QString text = u"x\U0001F600yz"_qs;
    // The text is five UTF-16 units: x, a surrogate pair, y, z. The last three would begin with
    // the pair's second half, so only two come back.
    QCOMPARE(LogLines::lastCharacters(text, 3), u"yz"_qs);
    // Four units begin exactly at the pair, so it stays.
    QCOMPARE(LogLines::lastCharacters(text, 4), u"\U0001F600yz"_qs);
}

QTEST_APPLESS_MAIN(TestLogLines)
#include "tst_loglines.moc"
