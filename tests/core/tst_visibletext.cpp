// Text from elsewhere shown on one line: what could break it or reorder what is around it is
// written out, everything else stays as it is; and the lines a text holds.

#include "core/VisibleText.h"

#include <QTest>

class TestVisibleText final : public QObject {
    Q_OBJECT
private slots:
    void visibleText_data();
    void visibleText();
    void textLines_data();
    void textLines();
};

void TestVisibleText::visibleText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << u"Shop"_qs << u"Shop"_qs;
    // The zero-width joiner U+200D and the combining accent are invisible alone but shape the
    // letters and emoji around them, so they must come through unchanged.
    QTest::newRow("letters, marks and emoji stay")
        << u"Caf\u00E9 \u05E9\u05DC\u05D5\u05DD \U0001F468\u200D\U0001F469 a\u0301"_qs
        << u"Caf\u00E9 \u05E9\u05DC\u05D5\u05DD \U0001F468\u200D\U0001F469 a\u0301"_qs;
    QTest::newRow("right-to-left override") << u"evil\u202Egnp.exe"_qs
                                            << u"evil\\u{202E}gnp.exe"_qs;
    QTest::newRow("isolates and marks")
        << u"a\u2066b\u2069c\u200Fd\u061C"_qs << u"a\\u{2066}b\\u{2069}c\\u{200F}d\\u{61C}"_qs;
    // A carriage return and line feed pair is written as two escapes, not merged into one break.
    QTest::newRow("line breaks and tab") << u"one\ntwo\r\nthree\tfour"_qs
                                         << u"one\\ntwo\\r\\nthree\\tfour"_qs;
    QTest::newRow("separators") << u"a\u2028b\u2029c"_qs << u"a\\u{2028}b\\u{2029}c"_qs;
    // Code points appear in upper-case hex with at least two digits: U+0000 gives {00}, U+001B
    // gives {1B}. The null character is part of the text and does not end it.
    QTest::newRow("other controls") << u"a\u0000b\u001Bc\u007Fd\u0085"_qs
                                    << u"a\\u{00}b\\u{1B}c\\u{7F}d\\u{85}"_qs;
    // Since a backslash is not doubled, the result is meant for reading and cannot be turned back
    // into the original text.
    QTest::newRow("a backslash stays") << u"C:\\Apps"_qs << u"C:\\Apps"_qs;
}

void TestVisibleText::visibleText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(core::visibleText(text), shown);
}

void TestVisibleText::textLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("one") << u"echo ok"_qs << QStringList{u"echo ok"_qs};
    // An empty text holds one empty line, not zero lines.
    QTest::newRow("empty") << QString() << QStringList{QString()};
    // Eight breaks separate nine letters; the carriage return and line feed between b and c count
    // as one, or an empty line would appear there.
    QTest::newRow("every kind of break")
        << u"a\nb\r\nc\rd\u2028e\u2029f\u0085g\u000Bh\u000Ci"_qs
        << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs, u"f"_qs,
                       u"g"_qs, u"h"_qs, u"i"_qs};
    // A closing break opens one more, empty line.
    QTest::newRow("a break at the end") << u"a\n"_qs << QStringList{u"a"_qs, QString()};
}

void TestVisibleText::textLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(core::textLines(text), lines);
}

QTEST_GUILESS_MAIN(TestVisibleText)
#include "tst_visibletext.moc"
