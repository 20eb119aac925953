// The project-name rules of the sign-in sheet, over the cases that matter: blanks, case,
// punctuation, letters outside ASCII, dashes, and both length limits.

#include "account-client/AppleSignIn.h"
#include "account-ui/ProjectNaming.h"

#include <QTest>

class TestProjectNaming final : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void previewUsesThePlaceholderUnchanged();
};

void TestProjectNaming::rules_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("slug");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("cleaned");
    QTest::addColumn<QString>("hint"); // "" for none; "Becomes " + preview when it starts so

    const QString longer = u"A little longer — at least 3 characters."_qs;
    QTest::newRow("empty") << QString() << QString() << false << false << QString();
    // Blanks by themselves count as nothing typed: the slug is empty, but the name is not reported
    // as cleaned and there is no hint, unlike "!!!" below.
    QTest::newRow("blanks only") << u"   \n\t"_qs << QString() << false << false << QString();
    QTest::newRow("too short") << u"ab"_qs << u"ab"_qs << false << false << longer;
    QTest::newRow("punctuation only") << u"!!!"_qs << QString() << false << true << longer;
    QTest::newRow("letters outside ASCII") << u"ÄÖÜ"_qs << QString() << false << true << longer;
    // Lowering the case is not cleaning: "MyApp" becomes "myapp" with cleaned false and no hint.
    QTest::newRow("upper case") << u"MyApp"_qs << u"myapp"_qs << true << false << QString();
    QTest::newRow("blanks around and inside")
        << u"  My App  "_qs << u"my-app"_qs << true << true << u"Becomes my-app"_qs;
    // A letter outside ASCII is dropped, not replaced by a plain one, and the blank turns into a
    // dash: "Café Bar" gives "caf-bar".
    QTest::newRow("accent") << u"Café Bar"_qs << u"caf-bar"_qs << true << true
                            << u"Becomes caf-bar"_qs;
    QTest::newRow("doubled dash") << u"a--b"_qs << u"a-b"_qs << true << true << u"Becomes a-b"_qs;
    QTest::newRow("dashes at the ends")
        << u"-abc-"_qs << u"abc"_qs << true << true << u"Becomes abc"_qs;
    QTest::newRow("inner dash") << u"abc-def"_qs << u"abc-def"_qs << true << false << QString();
    QTest::newRow("inner blank") << u"a b"_qs << u"a-b"_qs << true << true << u"Becomes a-b"_qs;
    QTest::newRow("20 letters") << QString(20, u'a') << QString(20, u'a') << true << false
                                << QString();
    // The slug keeps its 21 letters, so the name is refused for its length and never cut to fit
    // without a word.
    QTest::newRow("21 letters, not shortened")
        << QString(21, u'a') << QString(21, u'a') << false << false
        << u"A little shorter — 20 characters max."_qs;
}

void TestProjectNaming::rules()
{
    QFETCH(QString, input);
    QFETCH(QString, slug);
    QFETCH(bool, valid);
    QFETCH(bool, cleaned);
    QFETCH(QString, hint);
    QCOMPARE(ProjectNaming::slug(input), slug);
    QCOMPARE(ProjectNaming::isValid(input), valid);
    QCOMPARE(ProjectNaming::wasCleaned(input), cleaned);
    QString expected = hint;
    if (hint.startsWith(u"Becomes "))
        expected =
            u"Becomes https://"_qs + hint.mid(8) + u"-on."_qs + AppleWebSignIn::publicDomain();
    QCOMPARE(ProjectNaming::hint(input).value_or(QString()), expected);
}

void TestProjectNaming::previewUsesThePlaceholderUnchanged()
{
    const QString domain = AppleWebSignIn::publicDomain();
    // A blank name shows the placeholder as given, with its capitals and its blank; it is not
    // turned into a slug.
    QCOMPARE(ProjectNaming::previewURL(u" "_qs, u"Your Project"_qs),
             u"https://Your Project-on."_qs + domain);
    QCOMPARE(ProjectNaming::previewURL(u"Shop!"_qs, u"your-project"_qs),
             u"https://shop-on."_qs + domain);
}

// No application object is created, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(TestProjectNaming)
#include "tst_projectnaming.moc"
