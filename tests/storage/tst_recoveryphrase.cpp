// The recovery phrase: its word list, drawing, forms and the confirmation of two words.

#include "storage/RecoveryPhrase.h"

#include "core/PhraseText.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <deque>

using storage::RecoveryPhrase;

namespace {

// Draws the given values in order.
RecoveryPhrase::Draw scripted(std::deque<quint32> values)
{
    // Shared, so copies of the returned function keep taking from one queue instead of each
    // starting over.
    auto queue = std::make_shared<std::deque<quint32>>(std::move(values));
    return [queue] {
        if (queue->empty()) {
            // Ends the whole test program, so one draw too many cannot pass unnoticed. Values left
            // over are not reported.
            qFatal("the draw was asked more often than scripted");
        }
        const quint32 value = queue->front();
        queue->pop_front();
        return value;
    };
}

// Positions count from 0, so cedar is 2, fox is 5, grove is 6 and zinnia is 7; the confirmation
// rows below rely on this.
const RecoveryPhrase eightWords(QStringList{QStringLiteral("acorn"), QStringLiteral("bolt"),
                                            QStringLiteral("cedar"), QStringLiteral("dune"),
                                            QStringLiteral("ember"), QStringLiteral("fox"),
                                            QStringLiteral("grove"), QStringLiteral("zinnia")});

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which QtTest then runs
// once per row. Drawing is tested both with scripted values, for exact results, and with the real
// source, for properties that hold for any phrase.
class TestRecoveryPhrase final : public QObject {
    Q_OBJECT
private slots:
    void wordlistIsFixed();
    void generatedPhraseHasEightDistinctListWords();
    void repeatedDrawsAreDiscardedAndOrderKept();
    void formsConvertIntoEachOther();
    void everyWritingGivesTheSpaceForm_data();
    void everyWritingGivesTheSpaceForm();
    void challenge_data();
    void challenge();
    void challengeOfGeneratedPhraseDiffers();
    void confirm_data();
    void confirm();
    void equalityKeepsOrder();
};

void TestRecoveryPhrase::wordlistIsFixed()
{
    const QStringList& list = RecoveryPhrase::wordlist();
    QCOMPARE(list.size(), 315);
    QCOMPARE(list.first(), QStringLiteral("acorn"));
    // A word in the middle is pinned as well: one word added and another removed could leave the
    // size and both ends as they were but shift what lies between.
    QCOMPARE(list.at(104), QStringLiteral("fox"));
    QCOMPARE(list.last(), QStringLiteral("zinnia"));
    QStringList sorted = list;
    sorted.sort();
    QCOMPARE(list, sorted);
    QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), 315);
    // With letters only, no word contains a blank or a dash, so either can separate words without
    // ambiguity.
    static const QRegularExpression word(QStringLiteral("^[a-z]{3,8}$"));
    for (const QString& entry : list)
        QVERIFY2(word.match(entry).hasMatch(), qPrintable(entry));
}

void TestRecoveryPhrase::generatedPhraseHasEightDistinctListWords()
{
    // Repeated because the draw is random: without discarding, about one phrase in twelve would
    // hold a word twice, which 50 rounds would show with a chance of about 99 percent.
    for (int round = 0; round < 50; ++round) {
        const RecoveryPhrase phrase = RecoveryPhrase::generate();
        QCOMPARE(phrase.words().size(), 8);
        QCOMPARE(QSet<QString>(phrase.words().begin(), phrase.words().end()).size(), 8);
        for (const QString& word : phrase.words())
            QVERIFY(RecoveryPhrase::wordlist().contains(word));
        const QString passphrase = phrase.passphrase();
        QCOMPARE(passphrase.count(u' '), 7);
        // Eight words of 3 to 8 letters and seven blanks: 8 * 3 + 7 = 31 and 8 * 8 + 7 = 71.
        QVERIFY(passphrase.size() >= 31 && passphrase.size() <= 71);
        QVERIFY(!passphrase.contains(u'-'));
    }
}

void TestRecoveryPhrase::repeatedDrawsAreDiscardedAndOrderKept()
{
    // 315 + 5 is index 5 again; 629 is 314; the draw stops as soon as eight words are there.
    const RecoveryPhrase phrase =
        RecoveryPhrase::generate(scripted({5, 315 + 5, 629, 0, 5, 1, 2, 3, 4, 100}));
    QCOMPARE(phrase.words(), (QStringList{QStringLiteral("apron"), QStringLiteral("zinnia"),
                                          QStringLiteral("acorn"), QStringLiteral("alpine"),
                                          QStringLiteral("amber"), QStringLiteral("anchor"),
                                          QStringLiteral("apple"), QStringLiteral("flute")}));
}

// The space opens with the very line the user copied, saved or printed; the backup key is
// derived from the words joined with "-", as it always was.
void TestRecoveryPhrase::formsConvertIntoEachOther()
{
    QCOMPARE(eightWords.passphrase(),
             QStringLiteral("acorn bolt cedar dune ember fox grove zinnia"));
    QCOMPARE(eightWords.display(), eightWords.passphrase());
    QCOMPARE(core::phraseKeyForm(eightWords.passphrase()),
             QStringLiteral("acorn-bolt-cedar-dune-ember-fox-grove-zinnia"));
    // Going to the key form and back loses nothing, since no word contains a dash.
    QCOMPARE(core::phraseSpaceForm(core::phraseKeyForm(eightWords.passphrase())),
             eightWords.passphrase());
}

void TestRecoveryPhrase::everyWritingGivesTheSpaceForm_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("same");
    QTest::newRow("as saved") << QStringLiteral("acorn bolt cedar dune ember fox grove zinnia")
                              << true;
    QTest::newRow("as earlier versions stored it")
        << QStringLiteral("acorn-bolt-cedar-dune-ember-fox-grove-zinnia") << true;
    QTest::newRow("capitals, doubled blanks, tabs and line ends")
        << QStringLiteral("\n Acorn  BOLT\tcedar\ndune ember fox grove zinnia \r\n") << true;
    // U+2013 and U+2014 are the dashes a word processor may put in place of a typed hyphen.
    QTest::newRow("typographic dashes")
        << QStringLiteral("acorn\u2013bolt\u2014cedar-dune-ember-fox-grove-zinnia") << true;
    QTest::newRow("another word") << QStringLiteral("acorn bolt cedar dune ember fox grove zebra")
                                  << false;
    // Separators are unified but not invented: a missing one leaves seven words.
    QTest::newRow("words run together")
        << QStringLiteral("acornbolt cedar dune ember fox grove zinnia") << false;
}

void TestRecoveryPhrase::everyWritingGivesTheSpaceForm()
{
    QFETCH(QString, typed);
    QFETCH(bool, same);
    QCOMPARE(core::phraseSpaceForm(typed) == eightWords.passphrase(), same);
}

void TestRecoveryPhrase::challenge_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("second");
    QTest::addColumn<QList<int>>("expected");
    // 15 % 8 is 7 again, so the second index moves on to (7 + 1) % 8 = 0, and sorting gives 0, 7.
    QTest::newRow("both 7 wrap to 0") << 7u << 15u << QList<int>{0, 7};
    // 11 % 8 is 3 as well, so the second index becomes 4.
    QTest::newRow("both 3 move on") << 3u << 11u << QList<int>{3, 4};
    QTest::newRow("sorted") << 6u << 2u << QList<int>{2, 6};
    // 4294967295 % 8 is 7 and 8 % 8 is 0. Turned into a signed int before the remainder, the first
    // value would be negative.
    QTest::newRow("large values") << 4294967295u << 8u << QList<int>{0, 7};
}

void TestRecoveryPhrase::challenge()
{
    QFETCH(quint32, first);
    QFETCH(quint32, second);
    QFETCH(QList<int>, expected);
    // Just two values are scripted, so a clash has to be settled without a third draw.
    QCOMPARE(eightWords.confirmationChallenge(scripted({first, second})), expected);
}

void TestRecoveryPhrase::challengeOfGeneratedPhraseDiffers()
{
    for (int round = 0; round < 50; ++round) {
        const QList<int> indices = RecoveryPhrase::generate().confirmationChallenge();
        QCOMPARE(indices.size(), 2);
        // Strictly less covers both rules at once: sorted and never the same word twice.
        QVERIFY(indices.at(0) < indices.at(1));
        QVERIFY(indices.at(0) >= 0 && indices.at(1) <= 7);
    }
}

void TestRecoveryPhrase::confirm_data()
{
    QTest::addColumn<QList<int>>("indices");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("accepted");
    // Asks for cedar and fox, counted from 0.
    const QList<int> asked{2, 5};
    QTest::newRow("exact") << asked << QStringList{u"cedar"_qs, u"fox"_qs} << true;
    // White space around an answer and capitals are forgiven; the next rows show that nothing
    // inside or attached to the word is.
    QTest::newRow("capitals and white space")
        << asked << QStringList{u"  CEDAR\n"_qs, u"\tFox "_qs} << true;
    QTest::newRow("blank inside") << asked << QStringList{u"ce dar"_qs, u"fox"_qs} << false;
    QTest::newRow("hyphen added") << asked << QStringList{u"cedar-"_qs, u"fox"_qs} << false;
    // grove is in the phrase, but at 6 and not at the 5 asked for.
    QTest::newRow("other word of the phrase")
        << asked << QStringList{u"cedar"_qs, u"grove"_qs} << false;
    QTest::newRow("answers swapped") << asked << QStringList{u"fox"_qs, u"cedar"_qs} << false;
    // Anything but two indices with two answers is refused, even where the answers given are
    // right.
    QTest::newRow("one index") << QList<int>{2} << QStringList{u"cedar"_qs, u"fox"_qs} << false;
    QTest::newRow("three indices")
        << QList<int>{2, 5, 6} << QStringList{u"cedar"_qs, u"fox"_qs} << false;
    QTest::newRow("one answer") << asked << QStringList{u"cedar"_qs} << false;
    QTest::newRow("three answers")
        << asked << QStringList{u"cedar"_qs, u"fox"_qs, u"grove"_qs} << false;
    // 8 is one past the last word. The answer is that last word, so an index pulled back into
    // range would be accepted and fail this row.
    QTest::newRow("index past the end")
        << QList<int>{2, 8} << QStringList{u"cedar"_qs, u"zinnia"_qs} << false;
    // The same at the other end: acorn would match if -1 were raised to 0.
    QTest::newRow("negative index")
        << QList<int>{-1, 5} << QStringList{u"acorn"_qs, u"fox"_qs} << false;
}

void TestRecoveryPhrase::confirm()
{
    QFETCH(QList<int>, indices);
    QFETCH(QStringList, typed);
    QFETCH(bool, accepted);
    QCOMPARE(eightWords.confirm(indices, typed), accepted);
}

void TestRecoveryPhrase::equalityKeepsOrder()
{
    const RecoveryPhrase same(eightWords.words());
    QStringList reversed = eightWords.words();
    std::reverse(reversed.begin(), reversed.end());
    QVERIFY(same == eightWords);
    // The same eight words in another order are another phrase, because the passphrase joins them
    // in order.
    QVERIFY(!(RecoveryPhrase(reversed) == eightWords));
}

QTEST_GUILESS_MAIN(TestRecoveryPhrase)
#include "tst_recoveryphrase.moc"
