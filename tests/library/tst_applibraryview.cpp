// The app library browser, its sheet and the template detail page, offscreen.

#include "widgets/SymbolIcons.h"
#include "widgets/SymbolView.h"
#include "library/views/AppLibrarySheet.h"
#include "library/views/AppLibraryView.h"
#include "library/TemplateRatingsTable.h"
#include "library/views/TemplateDetailView.h"
#include "support/Screenshot.h"
#include "templates/DeployTemplateCatalog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using AppLibrary::WidthClass;

Q_DECLARE_METATYPE(WidthClass)
Q_DECLARE_METATYPE(std::optional<QUrl>)

namespace {

// The tagline repeats the id, so the id also steers the category: "wiki" lands in Notes & Wikis,
// while "alpha" matches no keyword and lands in More. Without minMemoryMB the template has no
// memory floor.
DeployTemplate make(const QString& id, std::optional<qint64> minMemoryMB = std::nullopt)
{
    DeployTemplate t;
    t.id = id;
    t.name = id.left(1).toUpper() + id.mid(1);
    t.tagline = QStringLiteral("Self-hosted ") + id;
    t.minMemoryMB = minMemoryMB;
    return t;
}

// Several tests rely on the make-up of this list: 18 templates, three of which match "minecraft".
// A change to the bundled catalog means adjusting those numbers.
QList<DeployTemplate> builtIn()
{
    return DeployTemplateCatalog::bundled();
}

// Searches all descendants by object name and returns null when there is none. Visibility plays no
// part, so a null result means that the widget does not exist, and tests that care about hiding
// must ask for it separately.
template <typename T> T* named(QWidget& root, const QString& name)
{
    return root.findChild<T*>(name);
}

// isVisibleTo() asks whether the row would show if the view did, so a row inside a hidden parent
// is left out even though it was not hidden itself. Rows come in the order of the widget tree,
// which the tests read as display order.
QList<AppRow*> shownRows(AppLibraryView& view)
{
    QList<AppRow*> rows;
    for (AppRow* row : view.findChildren<AppRow*>()) {
        if (row->isVisibleTo(&view))
            rows.append(row);
    }
    return rows;
}

// Returns null for a row that is filtered out as well as for an unknown id. Most helpers below use
// the result at once, so call them with ids that are on screen.
AppRow* rowOf(AppLibraryView& view, const QString& id)
{
    for (AppRow* row : shownRows(view)) {
        if (row->deployTemplate().id == id)
            return row;
    }
    return nullptr;
}

// What the screens must never show: a symbol without its icon, or a one-line text cut short.
void checkScreen(QWidget& root)
{
    // A failing QVERIFY2 returns from this helper only. The failure is recorded, but the calling
    // test goes on with its next statement.
    for (const SymbolView* symbol : root.findChildren<SymbolView*>())
        QVERIFY2(SymbolIcons::contains(symbol->symbol()), qPrintable(symbol->symbol()));
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        // Hidden labels may never have been laid out, wrapped ones can be narrower than their
        // hint, and empty ones have nothing to cut.
        if (!label->isVisibleTo(&root) || label->wordWrap() || label->text().isEmpty())
            continue;
        // One pixel of slack allows for rounding in the layout: a label with a hint of 100 passes
        // at 99 and fails at 98.
        QVERIFY2(label->width() >= label->sizeHint().width() - 1,
                 qPrintable(label->objectName() + u": " + label->text()));
    }
}

// Gives the widgets a LibraryServices on which no member was set. A test that needs an answer from
// a service fills in that member, as detailFleetArrives() does.
LibraryServices noServices()
{
    return {};
}

} // namespace

// The tests drive real widgets and find them by object name, so those names are a contract with
// the views: renaming one breaks the lookups here. Tests that depend on layout show the view, wait
// until it is exposed and let pending events run before they read positions, sizes or visibility.
class TestAppLibraryView : public QObject {
    Q_OBJECT
private slots:
    void widthClasses_data();
    void widthClasses();
    void widthClassFollowsTheWindow();
    void searchFiltersAsTyped();
    void spacesHideTheShelf();
    void categoriesOfferedAndChosen();
    void oddCountLeavesAFiller();
    void memoryGating_data();
    void memoryGating();
    void ratingsAndBadges();
    void kickers();
    void outsideTextIsPlain();
    void detailRunClosesThePageFirst();
    void sheetHandsTheTemplateBackThenCloses();
    void newCatalogKeepsTheSearch();
    void detailBanner_data();
    void detailBanner();
    void detailSections();
    void detailFleetArrives();
    void linkAddresses_data();
    void linkAddresses();
    void evidenceTexts();
};

// The columns sidebar, chips and memoryInChips are not fetched in the test; QTEST reads them by
// name. An empty shot means that no screenshot is saved.
void TestAppLibraryView::widthClasses_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<bool>("sidebar");
    QTest::addColumn<bool>("chips");
    QTest::addColumn<bool>("memoryInChips");
    QTest::addColumn<int>("heroes");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("shot");
    QTest::newRow("wide at 860") << 860.0 << true << false << false << 2 << 2 << "wide";
    // The pair 860 and 859 checks that the lower bound of wide is inclusive, as 620 and 619 do for
    // medium.
    QTest::newRow("medium just under 860") << 859.0 << false << true << false << 1 << 1 << "medium";
    QTest::newRow("medium at 620") << 620.0 << false << true << false << 1 << 1 << "";
    QTest::newRow("compact under 620") << 619.0 << false << true << true << 0 << 1 << "compact";
}

void TestAppLibraryView::widthClasses()
{
    QFETCH(double, width);
    QFETCH(int, heroes);
    QFETCH(int, columns);
    // The arguments after the templates are the assigned memory in GB, the starting width, whether
    // a row may be run despite too little memory, and the services. The starting width equals the
    // size set next, so the view starts in the class under test.
    AppLibraryView view(builtIn(), 8, width, true, noServices());
    view.resize(int(width), 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* sidebar = named<QWidget>(view, QStringLiteral("library-sidebar"));
    // QTEST compares the value with the column named in its second argument. A missing widget
    // counts as not shown, because the sidebar and the chips each exist only in the layouts that
    // use them.
    QTEST(sidebar != nullptr && sidebar->isVisible(), "sidebar");
    auto* chips = named<QWidget>(view, QStringLiteral("library-chips"));
    QTEST(chips != nullptr && chips->isVisible(), "chips");
    auto* memory = named<QWidget>(view, QStringLiteral("library-memory"));
    QVERIFY(memory && memory->isVisible());
    // The memory display is present in every class but moves: in compact it sits inside the chip
    // bar, otherwise outside it.
    QTEST(chips != nullptr && chips->isAncestorOf(memory), "memoryInChips");
    // heroes() gives the chosen templates and the next line counts the cards built for them; the
    // two must agree.
    QCOMPARE(view.heroes().size(), heroes);
    QCOMPARE(view.findChildren<HeroCard*>().size(), heroes);
    const auto groups = view.findChildren<AppRowGroup*>();
    QVERIFY(!groups.isEmpty());
    // A group is one line of the list, so the number of cells in the first group is the number of
    // columns.
    QCOMPARE(groups.constFirst()->cells().size(), columns);
    QCOMPARE(named<QWidget>(view, QStringLiteral("library-popular"))->isVisible(), heroes > 0);
    checkScreen(view);
    QFETCH(QString, shot);
    if (!shot.isEmpty())
        QVERIFY(testsupport::saveScreenshot(view, u"library/browser-" + shot));
}

// Walks one view down through all three classes, from 980 to 700 to 600 pixels, with a search and
// a category already chosen, to show that the rebuilt layout takes them over.
void TestAppLibraryView::widthClassFollowsTheWindow()
{
    AppLibraryView view(builtIn(), 8, 980, true, noServices());
    view.resize(980, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setSearch(QStringLiteral("minecraft"));
    named<QAbstractButton>(view, QStringLiteral("library-category-Games"))->click();
    QVERIFY(named<QWidget>(view, QStringLiteral("library-sidebar")));
    view.resize(700, 640);
    // Lets the events caused by the resize finish before the new layout is examined.
    QCoreApplication::processEvents();
    QCOMPARE(view.widthClass(), WidthClass::medium);
    // Null is required here, not just hidden: the old layout must be gone from the widget tree. A
    // pointer to one of its widgets must therefore not be kept across a resize.
    QVERIFY(!named<QWidget>(view, QStringLiteral("library-sidebar")));
    QVERIFY(named<QWidget>(view, QStringLiteral("library-chips")));
    // What the user chose stays.
    QCOMPARE(named<QLineEdit>(view, QStringLiteral("library-search"))->text(), u"minecraft"_qs);
    // Looked up again by name, since the button clicked earlier belonged to the sidebar. The new
    // button must come up checked from the kept category.
    QVERIFY(named<QAbstractButton>(view, QStringLiteral("library-category-Games"))->isChecked());
    QCOMPARE(shownRows(view).size(), 3);
    view.resize(600, 640);
    QCoreApplication::processEvents();
    QCOMPARE(view.widthClass(), WidthClass::compact);
    QVERIFY(named<QWidget>(view, QStringLiteral("library-chips"))
                ->isAncestorOf(named<QWidget>(view, QStringLiteral("library-memory"))));
}

void TestAppLibraryView::searchFiltersAsTyped()
{
    AppLibraryView view(builtIn(), 8, 980, true, noServices());
    view.resize(980, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    auto* field = named<QLineEdit>(view, QStringLiteral("library-search"));
    // The number is the size of the whole catalog.
    QCOMPARE(field->placeholderText(), u"Search 18 open-source apps"_qs);
    // The text is typed in capitals to separate two things: search() returns it as typed, while
    // the matching ignores case.
    QTest::keyClicks(field, QStringLiteral("MINECRAFT"));
    QCOMPARE(view.search(), u"MINECRAFT"_qs);
    QStringList ids;
    for (const DeployTemplate& each : view.filtered())
        ids.append(each.id);
    QCOMPARE(ids, (QStringList{u"minecraft"_qs, u"minecraft-paper"_qs, u"minecraft-bedrock"_qs}));
    QCOMPARE(shownRows(view).size(), 3);
    // The featured shelf gives way as soon as there is a search text.
    QVERIFY(view.heroes().isEmpty());
    // Key clicks add to what is in the field, so the search is now "MINECRAFTzzz", which matches
    // nothing and brings up the notice.
    QTest::keyClicks(field, QStringLiteral("zzz"));
    QVERIFY(shownRows(view).isEmpty());
    QVERIFY(named<QWidget>(view, QStringLiteral("library-nothing"))->isVisible());
}

// Two parts of the view treat blanks differently. The shelf goes by the raw text and disappears,
// whereas the filter trims it to nothing and keeps all 18 templates.
void TestAppLibraryView::spacesHideTheShelf()
{
    AppLibraryView view(builtIn(), 8, 980, true, noServices());
    view.resize(980, 640);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    QCOMPARE(view.heroes().size(), 2);
    view.setSearch(QStringLiteral("   "));
    QVERIFY(view.heroes().isEmpty());
    QVERIFY(!named<QWidget>(view, QStringLiteral("library-heroes"))->isVisible());
    QVERIFY(!named<QWidget>(view, QStringLiteral("library-popular"))->isVisible());
    QCOMPARE(view.filtered().size(), 18);
}

void TestAppLibraryView::categoriesOfferedAndChosen()
{
    // These two templates fall into More and Notes & Wikis, which leaves the other categories
    // without an entry.
    AppLibraryView view({make(u"alpha"_qs), make(u"wiki"_qs)}, 8, 980, true, noServices());
    view.resize(980, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    // Only categories that hold a template are offered, in display order and not in the order of
    // the templates: alpha comes first in the list, but More comes last.
    QCOMPARE(view.offeredCategories(), (QStringList{u"Notes & Wikis"_qs, u"More"_qs}));
    QVERIFY(named<QAbstractButton>(view, QStringLiteral("library-category-featured"))->isChecked());
    QVERIFY(!named<QAbstractButton>(view, QStringLiteral("library-category-Games")));
    named<QAbstractButton>(view, QStringLiteral("library-category-More"))->click();
    // The chosen category is an optional, and none chosen corresponds to the "featured" button,
    // which must lose its check mark here.
    QCOMPARE(view.category(), std::optional(u"More"_qs));
    QVERIFY(!named<QAbstractButton>(view, QStringLiteral("library-category-featured"))->isChecked());
    QCOMPARE(view.filtered().size(), 1);
    QCOMPARE(view.filtered().constFirst().id, u"alpha"_qs);
    // The search and the category keep each other.
    view.setSearch(QStringLiteral("nothing like it"));
    QCOMPARE(view.category(), std::optional(u"More"_qs));

    // This view is never shown, so isVisible() would be false for all its children. The notice is
    // checked with isHidden(), which reports the widget's own state. An empty catalog keeps the
    // featured button and counts 0 apps.
    AppLibraryView empty({}, 8, 700, true, noServices());
    QVERIFY(empty.offeredCategories().isEmpty());
    QVERIFY(named<QAbstractButton>(empty, QStringLiteral("library-category-featured")));
    QVERIFY(!named<QWidget>(empty, QStringLiteral("library-nothing"))->isHidden());
    QCOMPARE(named<QLineEdit>(empty, QStringLiteral("library-search"))->placeholderText(),
             u"Search 0 open-source apps"_qs);
}

void TestAppLibraryView::oddCountLeavesAFiller()
{
    // At 900 pixels the list has two columns, so three templates make one full line and one line
    // with a single row.
    AppLibraryView view({make(u"a"_qs), make(u"b"_qs), make(u"c"_qs)}, 8, 900, true,
                        noServices());
    view.resize(900, 700);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // None of the three ids matches a keyword, so More holds them all and the list shows exactly
    // three rows.
    view.setCategory(u"More"_qs);
    QCoreApplication::processEvents();
    const QList<AppRow*> rows = shownRows(view);
    QCOMPARE(rows.size(), 3);
    // The last row's single cell is as wide as the cells above it.
    QCOMPARE(rows.at(2)->width(), rows.at(0)->width());
}

// With 3 GB assigned the limit is 3 * 1024 = 3072 MB, and a need of exactly that much fits. One
// megabyte more blocks the template, and allowBlockedRun then decides whether its row can still be
// run.
void TestAppLibraryView::memoryGating_data()
{
    QTest::addColumn<qint64>("minMemoryMB");
    QTest::addColumn<bool>("allowBlockedRun");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("runEnabled");
    QTest::newRow("3072 fits 3 GB") << qint64(3072) << false << false << true;
    QTest::newRow("3073 does not, wizard") << qint64(3073) << true << true << true;
    QTest::newRow("3073 does not, sheet") << qint64(3073) << false << true << false;
}

void TestAppLibraryView::memoryGating()
{
    QFETCH(qint64, minMemoryMB);
    QFETCH(bool, allowBlockedRun);
    QFETCH(bool, blocked);
    QFETCH(bool, runEnabled);
    AppLibraryView view({make(u"big"_qs, minMemoryMB)}, 3, 700, allowBlockedRun, noServices());
    view.resize(700, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    AppRow* row = rowOf(view, u"big"_qs);
    QVERIFY(row);
    QCOMPARE(row->blocked(), blocked);
    QCOMPARE(named<QPushButton>(*row, QStringLiteral("library-row-run"))->isEnabled(), runEnabled);
    // The two texts round 3073 / 1024, about 3.001, up to different steps: the tooltip to a whole
    // 4 GB, the label to 3.1 GB.
    if (blocked) {
        // Never "Needs 3 GB … has 3 GB": the need is rounded up.
        QVERIFY2(row->toolTip().contains(u"Needs 4 GB \u2014 Ostrel has 3 GB assigned."),
                 qPrintable(row->toolTip()));
        QCOMPARE(named<QLabel>(*row, QStringLiteral("library-row-memory"))->text(),
                 u"min. 3.1 GB"_qs);
    }
    // The spy must exist before the click, as it records only signals emitted after its creation.
    // A click on a disabled button produces none.
    QSignalSpy runs(&view, &AppLibraryView::runRequested);
    QTest::mouseClick(named<QPushButton>(*row, QStringLiteral("library-row-run")), Qt::LeftButton);
    QCOMPARE(runs.size(), runEnabled ? 1 : 0);

    view.openDetail(row->deployTemplate());
    TemplateDetailView* page = view.detailPage();
    QVERIFY(page);
    QCOMPARE(page->blocked(), blocked);
    // The detail page is stricter than the row: its run button is disabled for a blocked template
    // even when allowBlockedRun is true.
    QCOMPARE(named<QPushButton>(*page, QStringLiteral("template-detail-run"))->isEnabled(),
             !blocked);
}

void TestAppLibraryView::ratingsAndBadges()
{
    DeployTemplate tested = make(u"tested"_qs);
    // The first field of the result is whether the test passed; the second template differs in
    // nothing else that matters here.
    tested.ciTested = TemplateCITestResult{true, u"2024-01-01T00:00:00Z"_qs, std::nullopt};
    DeployTemplate failed = make(u"failed"_qs);
    failed.ciTested = TemplateCITestResult{false, u"2024-01-01T00:00:00Z"_qs, std::nullopt};
    DeployTemplate ghost = make(u"ghost"_qs); // rated by the built-in table
    DeployTemplate own = make(u"nginx"_qs);
    // Ratings carried by the template itself are shown for it. With a blended value and no
    // sources, the line is just "2.0/5".
    own.ratings = TemplateRatings{2.0, std::nullopt, std::nullopt, std::nullopt};
    AppLibraryView view({tested, failed, ghost, own}, 8, 700, true, noServices());
    view.resize(700, 800);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    // Dereferences the row without a check, so the id must be among the rows shown.
    const auto ratingOf = [&view](const QString& id) {
        return named<LibraryParts::RatingLine>(*rowOf(view, id),
                                               QStringLiteral("library-row-rating"));
    };
    // The blended 4.2 is not the plain mean of the three sources, which would be 4.1, so do not
    // derive one from the other in a test.
    QCOMPARE(ratingOf(u"ghost"_qs)->text(),
             u"\u2605 4.2/5   GitHub 4.5   YunoHost 3.8   Stores 4.0"_qs);
    QCOMPARE(ratingOf(u"nginx"_qs)->text(), u"\u2605 2.0/5"_qs);
    // Narrower, a source goes with its value: never a name left without it.
    LibraryParts::RatingLine* line = ratingOf(u"ghost"_qs);
    // The texts the line may show, from the blended rating alone up to the full line. Anything
    // else means that a source name was separated from its value.
    const QStringList whole{u"\u2605 4.2/5"_qs, u"\u2605 4.2/5   GitHub 4.5"_qs,
                            u"\u2605 4.2/5   GitHub 4.5   YunoHost 3.8"_qs, line->text()};
    const int full = line->sizeHint().width();
    QSet<QString> seen;
    // Shrinks the line two pixels at a time and collects the texts it shows, so that every width
    // at which a source drops out is passed.
    for (int width = full; width > 0; width -= 2) {
        line->setFixedWidth(width);
        const QString shown = line->shownText();
        if (!shown.startsWith(whole.first()))
            break; // the blended rating is cut from here on
        QVERIFY2(whole.contains(shown), qPrintable(QString::number(width) + u": " + shown));
        seen.insert(shown);
    }
    // All four texts must have appeared; a line that dropped its sources all at once would pass
    // the check in the loop but fail here.
    QCOMPARE(seen.size(), whole.size());
    // Widening again must bring the sources back, so shortening may not alter the full text.
    line->setFixedWidth(full);
    QCOMPARE(line->shownText(), line->text());
    // A template without any rating hides the line instead of showing an empty one.
    QVERIFY(ratingOf(u"tested"_qs)->isHidden());
    const auto pill = [&view](const QString& id) {
        return named<QWidget>(*rowOf(view, id), QStringLiteral("library-row-tested"));
    };
    QVERIFY(!pill(u"tested"_qs)->isHidden());
    QVERIFY(pill(u"tested"_qs)->toolTip().contains(u"Verified by the automated test suite"));
    // A failed test run shows no pill; the row does not announce the failure.
    QVERIFY(pill(u"failed"_qs)->isHidden());
}

void TestAppLibraryView::kickers()
{
    // ollama-mac is second in the list but is curated, so it gets the first card and its longer
    // kicker. The other template fills the second place and is labelled a pick all the same.
    AppLibraryView view({make(u"other"_qs), make(u"ollama-mac"_qs)}, 8, 980, true, noServices());
    view.resize(980, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    const QList<HeroCard*> cards = view.findChildren<HeroCard*>();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(named<QLabel>(*cards.at(0), QStringLiteral("library-hero-kicker"))->text(),
             u"FEATURED \u00b7 USES YOUR COMPUTER\u2019S GPU"_qs);
    QCOMPARE(named<QLabel>(*cards.at(1), QStringLiteral("library-hero-kicker"))->text(),
             u"EDITOR\u2019S PICK"_qs);
}

void TestAppLibraryView::outsideTextIsPlain()
{
    DeployTemplate hostile = make(u"x"_qs);
    // Names, taglines and descriptions come with the catalog, so markup in them must appear as the
    // characters it is made of.
    hostile.name = QStringLiteral("<img src=x><b>Bold</b>");
    hostile.tagline = QStringLiteral("<a href='file:///'>link</a>");
    hostile.description = QStringLiteral("<i>desc</i>");
    AppLibraryView view({hostile}, 8, 700, true, noServices());
    view.resize(700, 500);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    AppRow* row = rowOf(view, u"x"_qs);
    for (const QString& name : {u"library-row-name"_qs, u"library-row-summary"_qs}) {
        auto* label = named<QLabel>(*row, name);
        // QLabel's default format guesses from the text and would render these tags, so the format
        // must be set explicitly.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    // A tooltip has no text format to set and Qt renders it as rich text when it looks like
    // markup. The description must therefore be escaped, so that "<i>desc" arrives as
    // "&lt;i&gt;desc".
    QVERIFY(!row->toolTip().contains(u"<i>"));
    QVERIFY(row->toolTip().contains(u"&lt;i&gt;desc"));
    view.openDetail(hostile);
    // Covers every label on the page, so a label added later without the plain format fails here
    // with its text as the message.
    for (const QLabel* label : view.detailPage()->findChildren<QLabel*>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
}

void TestAppLibraryView::detailRunClosesThePageFirst()
{
    AppLibraryView view({make(u"solo"_qs)}, 8, 700, true, noServices());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    view.openDetail(view.entries().constFirst().deployTemplate);
    // The QPointer turns null if the page is deleted, which lets the handler below look at it
    // after it may have gone.
    QPointer<TemplateDetailView> page = view.detailPage();
    QVERIFY(page && page->isVisible());
    bool pageGoneFirst = false;
    QString chosenId;
    connect(&view, &AppLibraryView::runRequested, this,
            [&](const DeployTemplate& chosen) {
                // The state is sampled while the signal is being delivered. A check after the
                // click could not tell a page closed before the signal from one closed after it.
                // Either deletion or hiding counts as closed.
                pageGoneFirst = !view.detailPage() && (!page || !page->isVisible());
                chosenId = chosen.id;
            });
    named<QPushButton>(*page, QStringLiteral("template-detail-run"))->click();
    QCOMPARE(chosenId, u"solo"_qs);
    QVERIFY(pageGoneFirst);
}

void TestAppLibraryView::sheetHandsTheTemplateBackThenCloses()
{
    QWidget window;
    window.resize(1100, 760);
    window.show();
    // Created on the heap because WA_DeleteOnClose makes the sheet delete itself; a local object
    // would then be destroyed twice.
    auto* sheet = new AppLibrarySheet(builtIn(), 4, noServices(), &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppLibrarySheet> alive = sheet;
    // open() returns at once, unlike exec(), so the test can go on to use the sheet.
    sheet->open();
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    // The fixed width of 980 is above 860, which puts the library inside the sheet in the wide
    // class.
    QCOMPARE(sheet->size(), QSize(980, 640));
    QCOMPARE(sheet->library()->widthClass(), WidthClass::wide);
    checkScreen(*sheet);
    QVERIFY(testsupport::saveScreenshot(*sheet, u"library/sheet"_qs));
    bool openWhenChosen = false;
    QString chosen;
    connect(sheet, &AppLibrarySheet::templateChosen, this, [&](const DeployTemplate& t) {
        // The order is the reverse of the detail page's: the sheet hands over the template while
        // it is still visible and closes afterwards, so a receiver can still use it.
        openWhenChosen = alive && alive->isVisible();
        chosen = t.id;
    });
    AppRow* row = nullptr;
    // With 4 GB assigned some templates may be blocked, and a blocked row in the sheet cannot be
    // run, so the first unblocked one is used.
    for (AppRow* each : shownRows(*sheet->library())) {
        if (!each->blocked()) {
            row = each;
            break;
        }
    }
    QVERIFY(row);
    // Copied before the click, because the row goes away together with the sheet.
    const QString id = row->deployTemplate().id;
    named<QPushButton>(*row, QStringLiteral("library-row-run"))->click();
    QCOMPARE(chosen, id);
    QVERIFY(openWhenChosen);
    // The deletion waits for the event loop, so the check is repeated until the QPointer is null
    // or the time runs out.
    QTRY_VERIFY(!alive);
}

void TestAppLibraryView::newCatalogKeepsTheSearch()
{
    AppLibraryView view({make(u"alpha"_qs)}, 8, 700, true, noServices());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();
    view.setSearch(QStringLiteral("minecraft"));
    QVERIFY(view.filtered().isEmpty());
    // Replacing the catalog applies the existing search to the new templates: nothing matched
    // "minecraft" before, and three do now.
    view.setTemplates(builtIn());
    QCOMPARE(view.search(), u"minecraft"_qs);
    QCOMPARE(view.filtered().size(), 3);
}

// The banner column is the full text, so it also fixes the wording. Without a floor the fact reads
// as a dash and nothing is blocked.
void TestAppLibraryView::detailBanner_data()
{
    QTest::addColumn<std::optional<qint64>>("minMemoryMB");
    QTest::addColumn<int>("allocatedGB");
    QTest::addColumn<QString>("banner"); // empty: none
    QTest::addColumn<QString>("needed");
    using M = std::optional<qint64>;
    QTest::newRow("no floor") << M() << 4 << "" << u"\u2014"_qs;
    QTest::newRow("4096 at 4 GB") << M(4096) << 4 << "" << "min. 4 GB";
    QTest::newRow("4096 at 3 GB")
        << M(4096) << 3
        << u"Needs 4 GB of memory \u2014 Ostrel has 3 GB assigned. Raise it in Ostrel settings."_qs
        << "min. 4 GB";
    // 3584 / 1024 is 3.5. The fact keeps the decimal, while the banner rounds up to whole GB;
    // rounding down would claim a need of 3 GB on a computer that has 3 GB assigned.
    QTest::newRow("3584 at 3 GB reads 4, not 3")
        << M(3584) << 3
        << u"Needs 4 GB of memory \u2014 Ostrel has 3 GB assigned. Raise it in Ostrel settings."_qs
        << "min. 3.5 GB";
}

void TestAppLibraryView::detailBanner()
{
    QFETCH(std::optional<qint64>, minMemoryMB);
    QFETCH(int, allocatedGB);
    QFETCH(QString, banner);
    QFETCH(QString, needed);
    // The page is never shown. Whether a child exists, is enabled or has a certain text does not
    // depend on that, whereas isVisible() would.
    TemplateDetailView page(make(u"app"_qs, minMemoryMB), std::nullopt, allocatedGB,
                            noServices());
    auto* shown = named<QWidget>(page, QStringLiteral("template-detail-banner"));
    // The banner is created only when it is needed, so its absence is tested by a null pointer.
    QCOMPARE(shown != nullptr, !banner.isEmpty());
    if (shown)
        QCOMPARE(shown->findChild<QLabel*>()->text(), banner);
    QCOMPARE(named<QPushButton>(page, QStringLiteral("template-detail-run"))->isEnabled(),
             banner.isEmpty());
    QCOMPARE(named<QLabel>(page, u"template-detail-fact-Memory needed"_qs)->text(), needed);
}

void TestAppLibraryView::detailSections()
{
    // Starts from a real catalog entry and overwrites the fields that the checks below depend on.
    DeployTemplate full = builtIn().constFirst();
    // "Community" is a placeholder, so the subtitle must skip it and take the description.
    full.tagline = QStringLiteral("Community");
    full.description = QStringLiteral("Stream your media.");
    full.urls = QStringList{u"/ - Web UI"_qs};
    full.testCommands = QList<TestCommand>{{u"Home"_qs, u"curl -fsS {{PUBLIC_URL}}/"_qs, {}, {}}};
    full.website = QStringLiteral("https://example.org");
    // This address and the one after it do not use a web scheme, so their link buttons must not be
    // created at all, while the website's is.
    full.sourceURL = QStringLiteral("javascript:alert(1)");
    full.docs = QStringLiteral("file:///etc/passwd");
    full.license = QStringLiteral("GPL-2.0");
    TemplateDetailView page(full, TemplateRatingsTable::bundled().value(u"jellyfin"_qs), 8,
                            noServices());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(named<QLabel>(page, QStringLiteral("template-detail-subtitle"))->text(),
             u"Stream your media."_qs);
    // A link reads as one: in the colour of its arrow, not in the body text's.
    auto* website = named<QToolButton>(page, QStringLiteral("template-detail-link-Website"));
    QVERIFY(website);
    QCOMPARE(website->palette().color(QPalette::ButtonText),
             website->palette().color(QPalette::Highlight));
    QVERIFY(website->palette().color(QPalette::ButtonText) !=
            page.palette().color(QPalette::WindowText));
    QVERIFY(!named<QWidget>(page, u"template-detail-link-Source code"_qs));
    QVERIFY(!named<QWidget>(page, QStringLiteral("template-detail-link-Docs")));
    // The blended 4.8 stands beside source scores of 4.5, 5.0 and 5.0, each shown with one
    // decimal.
    QCOMPARE(named<QLabel>(page, QStringLiteral("template-detail-blend"))->text(), u"4.8"_qs);
    QStringList scores;
    for (const QLabel* score : page.findChildren<QLabel*>(QStringLiteral("rating-score")))
        scores.append(score->text());
    QCOMPARE(scores, (QStringList{u"\u2605 4.5"_qs, u"\u2605 5.0"_qs, u"\u2605 5.0"_qs}));
    // The command is displayed with its {{PUBLIC_URL}} placeholder unchanged.
    QCOMPARE(named<QLabel>(page, QStringLiteral("template-detail-command"))->text(),
             u"curl -fsS {{PUBLIC_URL}}/"_qs);
    QVERIFY(named<QWidget>(page, QStringLiteral("template-detail-section-endpoints")));
    QCOMPARE(named<QLabel>(page, QStringLiteral("template-detail-fact-License"))->text(),
             u"GPL-2.0"_qs);
    checkScreen(page);
    QVERIFY(testsupport::saveScreenshot(page, u"library/detail"_qs));

    // The opposite case: with placeholder text and empty lists, whole sections are left out
    // instead of being shown empty. The subtitle still falls back to the placeholder description,
    // since nothing else is there to fill it.
    DeployTemplate bare = make(u"bare"_qs);
    bare.tagline.reset();
    bare.description = QStringLiteral("BARE (Community Template)");
    bare.urls = QStringList{};
    bare.testCommands = QList<TestCommand>{};
    TemplateDetailView plain(bare, std::nullopt, 8, noServices());
    QVERIFY(!named<QWidget>(plain, QStringLiteral("template-detail-about")));
    QCOMPARE(named<QLabel>(plain, QStringLiteral("template-detail-subtitle"))->text(),
             u"BARE (Community Template)"_qs);
    QVERIFY(!named<QWidget>(plain, QStringLiteral("template-detail-section-endpoints")));
    QVERIFY(!named<QWidget>(plain, QStringLiteral("template-detail-section-try")));
    QVERIFY(!named<QWidget>(plain, QStringLiteral("template-detail-section-rating")));
}

void TestAppLibraryView::detailFleetArrives()
{
    TemplateFleetStats stats;
    // The page reads the first number as the count of computers, here with the singular
    // "computer", and the third as the success percentage.
    stats.runs = TemplateFleetStats::Runs{1, 1, 79, std::nullopt};
    TemplateFleetStats::UserFeedback feedback;
    feedback.starsAvg = 4.5;
    feedback.count = 1;
    // 7 and -2 lie outside the range of five stars, and there is one comment more than the page
    // shows.
    for (int stars : {7, -2, 3, 5})
        feedback.recent.append({stars, u"comment "_qs + QString::number(stars), u""_qs});
    stats.feedback = feedback;
    QStringList asked;
    LibraryServices services;
    // The id is taken by value so that it lives in the coroutine's own frame. The list of ids is
    // captured by reference and must outlive the page, which it does by being declared first.
    services.fleetStats = [&asked, stats](QString id) -> QCoro::Task<std::optional<TemplateFleetStats>> {
        asked.append(id);
        co_return stats;
    };
    TemplateDetailView page(make(u"app"_qs), std::nullopt, 8, services);
    // Creating the page adds no fleet section; the answer is awaited after it has been shown,
    // hence the repeated check below.
    QVERIFY(!named<QWidget>(page, QStringLiteral("template-detail-section-fleet")));
    page.show();
    QTRY_VERIFY(named<QWidget>(page, QStringLiteral("template-detail-section-fleet")));
    // Exactly one request with the template's id; a second one would add another entry.
    QCOMPARE(asked, QStringList{u"app"_qs});
    QCOMPARE(named<QLabel>(page, QStringLiteral("template-detail-runs"))->text(),
             u"Run on 1 computer \u00b7 79% success"_qs);
    const auto comments = page.findChildren<QLabel*>(QStringLiteral("template-detail-comment"));
    QCOMPARE(comments.size(), 3);
    QCOMPARE(comments.at(0)->text(), u"comment 7"_qs);
    QStringList starRows;
    for (const QLabel* label : page.findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && label->text().count(QChar(0x2605)) == label->text().size())
            starRows.append(label->text());
    }
    // 7 is limited to five stars, -2 gives no stars, 3 stays as it is, and the fourth comment is
    // not shown.
    QCOMPARE(starRows, (QStringList{QString(5, QChar(0x2605)), QString(3, QChar(0x2605))}));
    // Statistics without runs or feedback remove a section that is already on the page.
    page.setFleet(TemplateFleetStats{});
    QVERIFY(!named<QWidget>(page, QStringLiteral("template-detail-section-fleet")));
}

void TestAppLibraryView::linkAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://jellyfin.org" << true;
    QTest::newRow("http") << "http://example.org/docs" << true;
    QTest::newRow("upper-case scheme") << "HTTPS://example.org" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("custom scheme") << "velmora://reset" << false;
    QTest::newRow("relative") << "docs/index.html" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("smb") << "smb://server/share" << false;
}

void TestAppLibraryView::linkAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, opens);
    // Checks whether an address is accepted, not what the returned URL looks like.
    QCOMPARE(TemplateDetailView::linkAddress(text).has_value(), opens);
}

void TestAppLibraryView::evidenceTexts()
{
    // Counts below 1000 are written out. From there on they are divided by 1000 and given one
    // decimal: 54522 becomes 54.5k, and 1000 keeps its zero as 1.0k.
    QCOMPARE(TemplateDetailView::starsEvidence(999), u"999 stars"_qs);
    QCOMPARE(TemplateDetailView::starsEvidence(1000), u"1.0k stars"_qs);
    QCOMPARE(TemplateDetailView::starsEvidence(54522), u"54.5k stars"_qs);
    // The second number, 11, does not appear in the text, and the percentage is taken as given,
    // not worked out from 11 of 12.
    QCOMPARE(TemplateDetailView::runsText({12, 11, 92, std::nullopt}),
             u"Run on 12 computers \u00b7 92% success"_qs);
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestAppLibraryView)
#include "tst_applibraryview.moc"
