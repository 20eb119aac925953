// The texts the application shows (every string literal of its sources, and what its scripts
// print) name this computer, Linux, the file manager and the keyring, never the Mac, macOS,
// Finder or the Keychain. Comments are not looked at.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// Matching is case-sensitive, and the word boundaries keep longer words such as "Macintosh" from
// matching.
const QRegularExpression
    otherPlatformWord(QStringLiteral("\\b(Mac|Macs|Mac’s|macOS|Finder|Keychain)\\b"));

// The string literals of a C++ source with the line each starts on. Comments are skipped;
// raw strings, character literals and escaped quotes are understood.
QList<std::pair<int, QString>> stringLiterals(const QString& source)
{
    QList<std::pair<int, QString>> literals;
    // One pass over the text: each branch that consumes more than one character leaves i on the
    // last one used, and the loop's own step moves past it.
    int line = 1;
    const qsizetype size = source.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = source[i];
        if (c == u'\n') {
            ++line;
        } else if (c == u'/' && i + 1 < size && source[i + 1] == u'/') {
            // Stops before the line break so that the first branch still counts it.
            while (i + 1 < size && source[i + 1] != u'\n')
                ++i;
        } else if (c == u'/' && i + 1 < size && source[i + 1] == u'*') {
            // Searching from i + 2 keeps the star of the opening mark from also serving as the
            // closing one. An unclosed comment runs to the end of the source.
            const qsizetype end = source.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? size : end + 2;
            // The loop jumps over the comment, so its line breaks are counted here.
            line += int(source.mid(i, stop - i).count(u'\n'));
            i = stop - 1;
        } else if (c == u'R' && i + 1 < size && source[i + 1] == u'"' &&
                   (i == 0 || !source[i - 1].isLetterOrNumber())) {
            const qsizetype open = source.indexOf(u'(', i + 2);
            if (open < 0)
                break;
            // A raw string ends only at its own delimiter: for R"x( that is )x", so plain quotes
            // inside stay part of the text.
            const QString closing = u')' + source.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = source.indexOf(closing, open + 1);
            const qsizetype stop = end < 0 ? size : end;
            const QString text = source.mid(open + 1, stop - open - 1);
            // Stored before line moves on, because the literal is reported at the line it starts
            // on.
            literals.append({line, text});
            line += int(text.count(u'\n'));
            i = end < 0 ? size : end + closing.size() - 1;
        } else if (c == u'"' || c == u'\'') {
            QString text;
            qsizetype j = i + 1;
            // Only the kind of quote that opened the literal closes it. A backslash is dropped and
            // the next character taken as it is, so \" adds a quote to the text instead of ending
            // it.
            for (; j < size && source[j] != c && source[j] != u'\n'; ++j) {
                if (source[j] == u'\\' && j + 1 < size)
                    text += source[++j];
                else
                    text += source[j];
            }
            // Character literals are read only to get past them, so they are not reported.
            if (c == u'"')
                literals.append({line, text});
            i = j;
        }
    }
    return literals;
}

// What a shell script prints or asks: every line that is not a comment.
QList<std::pair<int, QString>> scriptTexts(const QString& script)
{
    QList<std::pair<int, QString>> texts;
    const QStringList lines = script.split(u'\n');
    // Lines are trimmed for the test only, so indented comments are skipped too. Other lines are
    // kept whole, commands included, and numbered from 1.
    for (int i = 0; i < lines.size(); ++i)
        if (!lines[i].trimmed().startsWith(u'#'))
            texts.append({i + 1, lines[i]});
    return texts;
}

QStringList otherPlatformWords(const QList<std::pair<int, QString>>& texts, const QString& where)
{
    QStringList found;
    // Gives one entry per text, however many words match, in the form "file:line: text".
    for (const auto& [line, text] : texts)
        if (otherPlatformWord.match(text).hasMatch())
            found.append(where + u':' + QString::number(line) + u": " + text);
    return found;
}

} // namespace

class TestLinuxWording final : public QObject {
    Q_OBJECT
private slots:
    void readsTheLiteralsOfASource_data();
    void readsTheLiteralsOfASource();
    void userTextsUseLinuxWords();
};

void TestLinuxWording::readsTheLiteralsOfASource_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("flagged");
    QTest::newRow("a text") << QStringLiteral("label(QStringLiteral(\"on your Mac\"));")
                            << QStringList{QStringLiteral("on your Mac")};
    QTest::newRow("a UTF-16 text on a later line")
        << QStringLiteral("int a;\nauto t = u\"the Keychain item\";")
        << QStringList{QStringLiteral("the Keychain item")};
    QTest::newRow("a raw text") << QStringLiteral("auto t = R\"x(show in \"Finder\")x\";")
                                << QStringList{QStringLiteral("show in \"Finder\"")};
    QTest::newRow("a possessive") << QStringLiteral("t = \"the Mac’s memory\";")
                                  << QStringList{QStringLiteral("the Mac’s memory")};
    QTest::newRow("escaped quotes") << QStringLiteral("t = \"say \\\"macOS\\\" here\";")
                                    << QStringList{QStringLiteral("say \"macOS\" here")};
    QTest::newRow("line comment") << QStringLiteral("// runs on the Mac\nint a;") << QStringList{};
    QTest::newRow("block comment")
        << QStringLiteral("/* the \"Keychain\"\n item */ auto t = \"keyring\";") << QStringList{};
    QTest::newRow("comment after code")
        << QStringLiteral("f(\"this computer\"); // was: this Mac") << QStringList{};
    QTest::newRow("a longer word")
        << QStringLiteral("t = \"Macintosh, Machine, Finders\";") << QStringList{};
    // If the quote in '"' opened a string, the pairing would shift by one: Linux and Mac would
    // both fall outside the literals and Mac would be missed.
    QTest::newRow("a quote in a character")
        << QStringLiteral("c = '\"'; t = \"Linux\"; u = \"Mac\";")
        << QStringList{QStringLiteral("Mac")};
}

void TestLinuxWording::readsTheLiteralsOfASource()
{
    QFETCH(QString, source);
    QFETCH(QStringList, flagged);
    QStringList found;
    for (const auto& [line, text] : stringLiterals(source))
        if (otherPlatformWord.match(text).hasMatch())
            found.append(text);
    // The whole lists are compared, so an extra hit fails as well as a missing one.
    QCOMPARE(found, flagged);
}

void TestLinuxWording::userTextsUseLinuxWords()
{
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR) + u"/src";
    // Only src is searched, so the forbidden words in this test's own samples are not found.
    QDirIterator files(root,
                       {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.command"),
                        QStringLiteral("*.sh")},
                       QDir::Files, QDirIterator::Subdirectories);
    QStringList found;
    int scanned = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QString content = QString::fromUtf8(file.readAll());
        // The + 1 also drops the slash after root, leaving a path relative to src.
        const QString where = path.mid(root.size() + 1);
        const bool script = path.endsWith(u".command") || path.endsWith(u".sh");
        // Scripts print text that need not be quoted, so they are checked by line and C++ sources
        // by literal.
        found += otherPlatformWords(script ? scriptTexts(content) : stringLiterals(content), where);
        ++scanned;
    }
    // A wrong root would yield no files and therefore no hits, which would look like success; at
    // least 101 files must have been read.
    QVERIFY2(scanned > 100, "the sources were not found");
    // Hits are gathered over all files first, so one failure lists every place to change.
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
}

// Nothing here needs widgets or a display, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestLinuxWording)
#include "tst_linuxwording.moc"
