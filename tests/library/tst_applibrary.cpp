// The app library's rules: categories, summaries, the filter, the featured choice, the width
// classes and the memory captions.

#include "library/AppLibrary.h"
#include "templates/DeployTemplateCatalog.h"

#include <QTest>

#include <cmath>
#include <limits>

using AppLibrary::WidthClass;

// Test table columns hold their values through Qt's metatype system, and the type in QFETCH must
// match the column's type exactly. A plain string literal can fill a QString column, but an
// optional column needs the optional spelled out, which is why the rows below write
// std::optional<QString>(...) in full.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(WidthClass)

namespace {

// Leaves tagline and description absent, not empty, unless a test passes them. Fields without a
// parameter keep their defaults; memoryCaption() sets minMemoryMB on the result itself.
DeployTemplate make(const QString& id, const QString& name = QStringLiteral("App"),
                    std::optional<QString> tagline = std::nullopt,
                    std::optional<QString> description = std::nullopt)
{
    DeployTemplate t;
    t.id = id;
    t.name = name;
    t.tagline = std::move(tagline);
    t.description = std::move(description);
    return t;
}

// A braced list cannot follow << directly, so the table rows wrap it in this call, which also
// yields the exact QStringList type that the columns expect.
QStringList L(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// Keeps order and duplicates, so comparing the result with an expected list checks which templates
// came back, in what order and how often.
QStringList idsOf(const QList<DeployTemplate>& templates)
{
    QStringList ids;
    for (const DeployTemplate& each : templates)
        ids.append(each.id);
    return ids;
}

} // namespace

// QTest pairs a slot with the slot of the same name plus _data and runs it once per row, so the
// two must be renamed together. A slot without such a partner runs once.
class TestAppLibrary : public QObject {
    Q_OBJECT
private slots:
    void builtInCategories_data();
    void builtInCategories();
    void keywordEdges_data();
    void keywordEdges();
    void categoriesInDisplayOrder();
    void rowSummary_data();
    void rowSummary();
    void filter_data();
    void filter();
    void featured_data();
    void featured();
    void widthClass_data();
    void widthClass();
    void memoryCaption_data();
    void memoryCaption();
};

// The row labels name the text that decides the category where it is not obvious. Each id must
// exist in the bundled catalog document, or the row fails.
void TestAppLibrary::builtInCategories_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("category");
    QTest::newRow("jellyfin") << "jellyfin" << "Photos & Media";
    QTest::newRow("ollama") << "ollama" << "AI";
    QTest::newRow("nginx through its tagline") << "nginx" << "Websites & Blogs";
    QTest::newRow("node") << "node" << "Dev Tools";
    QTest::newRow("python") << "python" << "Dev Tools";
    QTest::newRow("postgres") << "postgres" << "Databases";
    QTest::newRow("redis") << "redis" << "Databases";
    QTest::newRow("mongo") << "mongo" << "Databases";
    QTest::newRow("mysql") << "mysql" << "Databases";
    // The order in which categories are tried is not the order in which they are displayed:
    // Databases stands near the end of categories() but wins here over Websites & Blogs.
    QTest::newRow("wordpress is matched by MySQL first") << "wordpress" << "Databases";
    QTest::newRow("openclaw through its name's ' ai'") << "openclaw" << "AI";
    QTest::newRow("funkwhale through uploads") << "funkwhale" << "Files & Sync";
}

void TestAppLibrary::builtInCategories()
{
    QFETCH(QString, id);
    QFETCH(QString, category);
    // The whole built-in document, hidden templates included.
    const auto all = DeployTemplateCatalog::parse(DeployTemplateCatalog::bundledDocument());
    QVERIFY(all.has_value());
    for (const DeployTemplate& each : *all) {
        // The return after the comparison makes the QFAIL below reachable only when no template
        // has this id. Without it, a template dropped from the catalog would let its row pass with
        // nothing compared.
        if (each.id == id) {
            QCOMPARE(AppLibrary::category(each), category);
            return;
        }
    }
    QFAIL("template not in the built-in catalog");
}

void TestAppLibrary::keywordEdges_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<QString>("category");
    // The AI keyword includes the blank in front of it. "a domain" contains the letters "ai", but
    // they follow an "m", so the text falls through to More.
    QTest::newRow("'domain' is not ' ai'") << "x" << "X" << std::optional<QString>(u"a domain"_qs)
                                         << "More";
    QTest::newRow("'email' is not ' ai'") << "x" << "X" << std::optional<QString>(u"email"_qs)
                                        << "More";
    // This row and the next show where a blank counts as present: not before the id, so "aidemo"
    // stays in More, but before the name, so "AI Chat" matches although nothing precedes it in the
    // name itself.
    QTest::newRow("an id beginning with ai has no blank before it")
        << "aidemo" << "Demo" << std::optional<QString>() << "More";
    QTest::newRow("a name beginning with AI") << "x" << "AI Chat" << std::optional<QString>()
                                            << "AI";
    QTest::newRow("upper case still matches")
        << "x" << "X" << std::optional<QString>(u"A WIKI for teams"_qs) << "Notes & Wikis";
    // Without their long descriptions, these two match no keyword.
    QTest::newRow("Lightning Wallet") << "lnbits" << "LNbits"
                                      << std::optional<QString>(u"Lightning Wallet"_qs) << "More";
    QTest::newRow("Pub/Sub") << "centrifugo" << "Centrifugo"
                             << std::optional<QString>(u"Pub/Sub"_qs) << "More";
    // Both "blog" and "database" are in the text, so this row fails if the order of the keyword
    // checks changes.
    QTest::newRow("databases before websites")
        << "x" << "X" << std::optional<QString>(u"blog on a database"_qs) << "Databases";
}

void TestAppLibrary::keywordEdges()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, description);
    QFETCH(QString, category);
    QCOMPARE(AppLibrary::category(make(id, name, std::nullopt, description)), category);
}

void TestAppLibrary::categoriesInDisplayOrder()
{
    // The comparison covers order as well as content. More comes last and is the category of
    // whatever no keyword matches.
    const QStringList expected = {u"AI"_qs,           u"Websites & Blogs"_qs, u"Files & Sync"_qs,
                                  u"Photos & Media"_qs, u"Games"_qs,          u"Notes & Wikis"_qs,
                                  u"Dashboards"_qs,   u"Dev Tools"_qs,        u"Privacy & Security"_qs,
                                  u"Databases"_qs,    u"More"_qs};
    QCOMPARE(AppLibrary::categories(), expected);
}

void TestAppLibrary::rowSummary_data()
{
    // Summaries are built from trimmed texts. When one text makes the other redundant the
    // description is used alone; otherwise the two are joined with a dash.
    QTest::addColumn<QString>("id");
    QTest::addColumn<std::optional<QString>>("tagline");
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<QString>("summary");
    using O = std::optional<QString>;
    QTest::newRow("description begins with the tagline")
        << "x" << O(u"Blog Platform"_qs) << O(u"Blog Platform for writers"_qs)
        << "Blog Platform for writers";
    // The trailing ellipsis is ignored in the prefix test: "Self-hosted wiki" begins the
    // description, so the description stands alone.
    QTest::newRow("tagline with an ellipsis") << "x" << O(u"Self-hosted wiki\u2026"_qs)
                                              << O(u"Self-hosted wiki for teams"_qs)
                                              << "Self-hosted wiki for teams";
    // "Media Server" and "Media server" differ in one letter's case, so the tagline is not taken
    // as a prefix and both texts appear.
    QTest::newRow("the prefix test counts letter case")
        << "x" << O(u"Media Server"_qs) << O(u"Media server for movies"_qs)
        << u"Media Server \u2014 Media server for movies"_qs;
    // "Community" and "<id> (Community Template)" count as no text at all. The id is compared
    // without regard to case here, as "Foo" matches "foo", while the last row shows that the word
    // "community" must have its capital to be dropped.
    QTest::newRow("placeholders on both") << "Foo" << O(u"Community"_qs)
                                          << O(u"foo (Community Template)"_qs) << "";
    QTest::newRow("trimmed tagline alone") << "x" << O(u"  Chat  "_qs) << O() << "Chat";
    // After trimming, the description is an empty string, which is present but has no content. It
    // wins over "Chat" and the summary is empty, unlike the row above, where the description is
    // absent.
    QTest::newRow("an empty description is a prefix of the tagline")
        << "x" << O(u"Chat"_qs) << O(u"  \n"_qs) << "";
    QTest::newRow("neither") << "x" << O() << O() << "";
    QTest::newRow("lower-case community stays") << "x" << O(u"community"_qs) << O() << "community";
}

void TestAppLibrary::rowSummary()
{
    QFETCH(QString, id);
    QFETCH(std::optional<QString>, tagline);
    QFETCH(std::optional<QString>, description);
    QFETCH(QString, summary);
    QCOMPARE(AppLibrary::rowSummary(id, tagline, description), summary);
}

// The expected ids follow the order of the template list in filter(), since filtering must not
// reorder.
void TestAppLibrary::filter_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<std::optional<QString>>("category");
    QTest::addColumn<QStringList>("ids");
    using O = std::optional<QString>;
    QTest::newRow("everything") << "" << O() << L({"web", "wiki", "lnbits", "chat"});
    // The search is trimmed and lower-cased to "web". It finds the first template, and also "chat"
    // through its description "Talk on the web".
    QTest::newRow("trimmed and lower-cased") << "  WEB  " << O() << L({"web", "chat"});
    QTest::newRow("More keeps what no keyword matches") << "" << O(u"More"_qs)
                                                        << L({"lnbits", "chat"});
    // An unknown category selects nothing; it is not treated as if no category were chosen.
    QTest::newRow("unknown category") << "" << O(u"Nope"_qs) << QStringList{};
    // Both conditions must hold: "web" finds web and chat, More holds lnbits and chat, and chat is
    // what they share.
    QTest::newRow("search and category together") << "web" << O(u"More"_qs)
                                                   << L({"chat"});
    QTest::newRow("nothing matches") << "zzz" << O() << QStringList{};
}

void TestAppLibrary::filter()
{
    QFETCH(QString, search);
    QFETCH(std::optional<QString>, category);
    QFETCH(QStringList, ids);
    const QList<DeployTemplate> templates = {
        make(u"web"_qs, u"Nginx"_qs, u"Web Server"_qs),
        make(u"wiki"_qs, u"BookStack"_qs),
        make(u"lnbits"_qs, u"LNbits"_qs, u"Lightning Wallet"_qs),
        make(u"chat"_qs, u"Chat"_qs, std::nullopt, u"Talk on the web"_qs),
    };
    QCOMPARE(idsOf(AppLibrary::filter(templates, search, category)), ids);
    // Runs for every row, so an empty catalog is tried with each combination of search and
    // category.
    QVERIFY(AppLibrary::filter({}, search, category).isEmpty());
}

// Curated ids come first, in their own ranking, and the remaining places are filled in list order.
void TestAppLibrary::featured_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    // wordpress is last of eight but takes the first of the two places, so the whole list must be
    // searched before filling up with "a".
    QTest::newRow("wordpress eighth") << L({"a", "b", "c", "d", "e", "f", "g", "wordpress"})
                                      << 2 << L({"wordpress", "a"});
    // Three curated ids compete for two places. Their ranking decides, not their position:
    // ollama-mac is last in the list yet comes first, and wordpress is left out.
    QTest::newRow("all curated") << L({"a", "wordpress", "nextcloud", "ollama-mac"}) << 2
                                 << L({"ollama-mac", "nextcloud"});
    QTest::newRow("empty") << QStringList{} << 2 << QStringList{};
    // The second "a" is skipped, so asking for five from three entries gives two.
    QTest::newRow("fewer than asked, each id once")
        << L({"a", "nextcloud", "a"}) << 5 << L({"nextcloud", "a"});
    QTest::newRow("one") << L({"a", "b"}) << 1 << L({"a"});
}

void TestAppLibrary::featured()
{
    QFETCH(QStringList, list);
    QFETCH(int, count);
    QFETCH(QStringList, expected);
    QList<DeployTemplate> templates;
    for (const QString& id : list)
        templates.append(make(id));
    QCOMPARE(idsOf(AppLibrary::featured(templates, count)), expected);
}

// The lower bounds are inclusive and widths are not rounded: 860 is wide, 859.5 is still medium,
// and 619.9 is compact.
void TestAppLibrary::widthClass_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<WidthClass>("widthClass");
    QTest::newRow("860") << 860.0 << WidthClass::wide;
    QTest::newRow("859.5") << 859.5 << WidthClass::medium;
    QTest::newRow("620") << 620.0 << WidthClass::medium;
    QTest::newRow("619.9") << 619.9 << WidthClass::compact;
    // Comparisons such as >= are false for NaN, so it must end in the narrowest class by falling
    // through the checks.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN()
                                  << WidthClass::compact;
}

void TestAppLibrary::widthClass()
{
    QFETCH(double, width);
    QFETCH(WidthClass, widthClass);
    QCOMPARE(AppLibrary::widthClassForWidth(width), widthClass);
}

// Multiples of 1024 MB are written without a decimal; other values are rounded up to a tenth. 3584
// / 1024 is exactly 3.5 and must stay so.
void TestAppLibrary::memoryCaption_data()
{
    QTest::addColumn<std::optional<qint64>>("megabytes");
    QTest::addColumn<std::optional<QString>>("caption");
    using M = std::optional<qint64>;
    using C = std::optional<QString>;
    QTest::newRow("2048") << M(2048) << C(u"min. 2 GB"_qs);
    QTest::newRow("1024") << M(1024) << C(u"min. 1 GB"_qs);
    QTest::newRow("3584") << M(3584) << C(u"min. 3.5 GB"_qs);
    QTest::newRow("1536") << M(1536) << C(u"min. 1.5 GB"_qs);
    // 1000 / 1024 is about 0.98, which rounds up to 1.0. The decimal remains because the value is
    // not a whole number of GB, unlike 1024.
    QTest::newRow("1000") << M(1000) << C(u"min. 1.0 GB"_qs);
    // Just over a whole number must not read as that number: 3073 MB does not fit 3 GB.
    QTest::newRow("3073 rounds up") << M(3073) << C(u"min. 3.1 GB"_qs);
    QTest::newRow("4097 rounds up") << M(4097) << C(u"min. 4.1 GB"_qs);
    // Without a minimum the caption is absent, not an empty string.
    QTest::newRow("none") << M() << C();
}

void TestAppLibrary::memoryCaption()
{
    QFETCH(std::optional<qint64>, megabytes);
    QFETCH(std::optional<QString>, caption);
    DeployTemplate t = make(u"x"_qs);
    t.minMemoryMB = megabytes;
    QCOMPARE(t.minMemoryCaption(), caption);
}

// This main creates a QCoreApplication, so a test that needs a widget or a font does not belong in
// this program.
QTEST_GUILESS_MAIN(TestAppLibrary)
#include "tst_applibrary.moc"
