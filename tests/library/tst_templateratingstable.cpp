// The built-in template ratings and how a rating reads.

#include "library/TemplateRatingsTable.h"

#include <QFile>
#include <QTest>

using TemplateRatingsTable::Summary;

// Lets a list of summaries serve as a test data column.
Q_DECLARE_METATYPE(QList<Summary>)

class TestTemplateRatingsTable : public QObject {
    Q_OBJECT
private slots:
    void bundledHoldsTheTable();
    void bundledSources();
    void malformedDocumentGivesNothing_data();
    void malformedDocumentGivesNothing();
    void blendDisplay_data();
    void blendDisplay();
    void summaries_data();
    void summaries();
    void lookupOrder();
};

// Compares the full set of ids, so adding or dropping a template in the bundled document fails
// here until the list is updated. Both sides are sorted, which keeps the order of keys() out of
// the result.
void TestTemplateRatingsTable::bundledHoldsTheTable()
{
    const auto ratings = TemplateRatingsTable::bundled();
    QStringList ids = ratings.keys();
    ids.sort();
    QStringList expected = {u"jellyfin"_qs,  u"ollama"_qs,     u"lnbits"_qs,   u"nginx"_qs,
                            u"postgres"_qs,  u"wordpress"_qs,  u"ghost"_qs,    u"nextcloud"_qs,
                            u"centrifugo"_qs, u"openclaw"_qs,  u"openclaw-desktop"_qs,
                            u"funkwhale"_qs};
    expected.sort();
    QCOMPARE(ids, expected);
    QFile document(QStringLiteral(":/library/template-ratings.json"));
    QVERIFY(document.open(QIODevice::ReadOnly));
    // The exact size in bytes: an edit that changes the document's length, even by white space,
    // needs a new number here.
    QCOMPARE(document.size(), 1694);
}

// Spot checks that each source is decoded into its own optional part, and that a source the
// document leaves out stays unset instead of becoming a zero score.
void TestTemplateRatingsTable::bundledSources()
{
    const auto ratings = TemplateRatingsTable::bundled();
    const TemplateRatings ollama = ratings.value(u"ollama"_qs);
    QCOMPARE(ollama.blend, 5.0);
    QVERIFY(ollama.github && ollama.yunohost && ollama.stores);
    QCOMPARE(ollama.github->stars, 176602);
    QCOMPARE(ollama.yunohost->level, 8);
    QCOMPARE(ollama.stores->listedIn, 5);
    for (const QString& id : {u"lnbits"_qs, u"postgres"_qs}) {
        const TemplateRatings only = ratings.value(id);
        // The id is passed as the message because a failure inside the loop would not otherwise
        // tell which template it was.
        QVERIFY2(!only.github && !only.yunohost && only.stores, qPrintable(id));
    }
    const TemplateRatings funkwhale = ratings.value(u"funkwhale"_qs);
    QVERIFY(!funkwhale.github && funkwhale.yunohost && funkwhale.stores);
    QCOMPARE(ratings.value(u"ghost"_qs).yunohost->score, 3.8);
    QVERIFY(!ratings.contains(u"node"_qs));
    QVERIFY(!ratings.contains(u"mysql"_qs));
}

// Decoding is all or nothing. In the first row entry a is complete and only b lacks its blend, yet
// the whole result must be empty.
void TestTemplateRatingsTable::malformedDocumentGivesNothing_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("missing blend") << QByteArray(R"({"a": {"blend": 3}, "b": {}})");
    // A source that is present must be complete: stars without a score spoil the document.
    QTest::newRow("missing score") << QByteArray(R"({"a": {"blend": 3, "github": {"stars": 1}}})");
    QTest::newRow("text for a number") << QByteArray(R"({"a": {"blend": "3"}})");
    // Star counts must be whole numbers, so 1.5 is rejected, not rounded.
    QTest::newRow("fractional stars")
        << QByteArray(R"({"a": {"blend": 3, "github": {"score": 4, "stars": 1.5}}})");
    QTest::newRow("not JSON") << QByteArray("{");
    QTest::newRow("not an object") << QByteArray("[]");
}

void TestTemplateRatingsTable::malformedDocumentGivesNothing()
{
    QFETCH(QByteArray, document);
    QVERIFY(TemplateRatingsTable::decode(document).isEmpty());
}

// The text always carries one decimal, so a blend of 5 reads 5.0.
void TestTemplateRatingsTable::blendDisplay_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("display");
    QTest::newRow("ollama") << "ollama" << "5.0";
    QTest::newRow("jellyfin") << "jellyfin" << "4.8";
    QTest::newRow("lnbits") << "lnbits" << "1.0";
}

void TestTemplateRatingsTable::blendDisplay()
{
    QFETCH(QString, id);
    QFETCH(QString, display);
    const auto ratings = TemplateRatingsTable::bundled();
    QVERIFY(ratings.contains(id));
    QCOMPARE(TemplateRatingsTable::blendDisplay(ratings.value(id)), display);
}

void TestTemplateRatingsTable::summaries_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QList<Summary>>("expected");
    // The order is part of the expectation: GitHub, then YunoHost, then Stores, each score with
    // one decimal.
    QTest::newRow("ghost") << "ghost"
                           << QList<Summary>{{u"GitHub"_qs, u"4.5"_qs},
                                             {u"YunoHost"_qs, u"3.8"_qs},
                                             {u"Stores"_qs, u"4.0"_qs}};
    // Sources without a rating are skipped, not shown with a placeholder.
    QTest::newRow("lnbits") << "lnbits" << QList<Summary>{{u"Stores"_qs, u"1.0"_qs}};
    QTest::newRow("no sources") << "" << QList<Summary>{};
}

void TestTemplateRatingsTable::summaries()
{
    QFETCH(QString, id);
    QFETCH(QList<Summary>, expected);
    // An id that the table lacks falls back to a default TemplateRatings.
    const TemplateRatings ratings = TemplateRatingsTable::bundled().value(id, TemplateRatings{});
    QCOMPARE(TemplateRatingsTable::summaries(ratings), expected);
}

// A template's own rating wins over the built-in one, which is used only when there is none of its
// own; with neither, the result is empty.
void TestTemplateRatingsTable::lookupOrder()
{
    const auto builtIn = TemplateRatingsTable::bundled();
    TemplateRatings own;
    // With no sources set, this rating differs from the built-in one for ghost, so the comparison
    // below can tell which of the two came back.
    own.blend = 2.5;
    QCOMPARE(TemplateRatingsTable::ratingsFor(u"ghost"_qs, own, builtIn), own);
    QCOMPARE(TemplateRatingsTable::ratingsFor(u"ghost"_qs, std::nullopt, builtIn),
             builtIn.value(u"ghost"_qs));
    QVERIFY(!TemplateRatingsTable::ratingsFor(u"node"_qs, std::nullopt, builtIn));
}

QTEST_GUILESS_MAIN(TestTemplateRatingsTable)
#include "tst_templateratingstable.moc"
