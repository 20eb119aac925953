// The account screens' building blocks on screen: the wrapping flow layout's sizes and places,
// the cards and rows, and a Runner's public endpoint in each state, with screenshots.
#include "account-ui/views/AccountComponents.h"
#include "account-ui/views/PublicEndpointView.h"
#include "widgets/WrapFlow.h"
#include "widgets/SymbolView.h"
#include "support/Screenshot.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

// Builds real account widgets and compares their geometry, text, colours and signals with exact
// values. The flow layout is checked from the inside out: first its static size and placement
// arithmetic on plain sizes, then the layout moving real widgets, then step pills wrapping at
// shrinking page widths. The endpoint view, URL row and card are found through their children's
// object names, so those names are part of what the tests rely on. Pages that are photographed are
// first shown and waited for, because a screenshot needs an exposed window.
Q_DECLARE_METATYPE(QList<QSizeF>)

using testsupport::saveScreenshot;

namespace {

// Gives a braced list a definite type, so it can be streamed into a table column or passed
// straight to the flow functions.
QList<QSizeF> sizes(std::initializer_list<QSizeF> list)
{
    return QList<QSizeF>(list);
}

// A child of a fixed size.
QWidget* block(int width, int height, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    // A fixed size sets minimum and maximum alike, so expected positions depend on the flow's
    // arithmetic alone and not on fonts or style.
    widget->setFixedSize(width, height);
    return widget;
}

} // namespace

class TestAccountViews final : public QObject {
    Q_OBJECT
private slots:
    void flowSize_data();
    void flowSize();
    void flowPlacements();
    void flowLaysOutWidgets();
    void flowAtThreeWidths();
    void endpointStates();
    void publicURLRow();
    void stepPillsAndCards();
};

void TestAccountViews::flowSize_data()
{
    QTest::addColumn<QList<QSizeF>>("children");
    QTest::addColumn<qreal>("spacing");
    QTest::addColumn<qreal>("width"); // negative: open
    QTest::addColumn<QSizeF>("expected");

    // Side by side these need 100 + 8 + 100 + 8 + 100 = 316, which is why the rows below probe 316
    // and 315: an exact fit stays on one row and one unit less wraps.
    const QList<QSizeF> three = sizes({{100, 20}, {100, 20}, {100, 20}});
    // Width is 100 + 8 + 50 + 8 + 70 = 236 and height is the tallest child's 30.
    QTest::newRow("open width: one row")
        << sizes({{100, 20}, {50, 30}, {70, 10}}) << 8.0 << -1.0 << QSizeF(236, 30);
    // Two children take 208 and a third would need 316, so it wraps. The result reports the widest
    // row, 208, not the offered 250, and two rows make 20 + 8 + 20 = 48.
    QTest::newRow("250 wraps the third") << three << 8.0 << 250.0 << QSizeF(208, 48);
    QTest::newRow("316 holds all three") << three << 8.0 << 316.0 << QSizeF(316, 20);
    QTest::newRow("315 does not") << three << 8.0 << 315.0 << QSizeF(208, 48);
    // A row accepts its first child even when that child is too wide, otherwise it could never be
    // placed. The reported width is still limited to the 200 offered.
    QTest::newRow("wider first child stays, width capped")
        << sizes({{300, 20}, {50, 20}}) << 8.0 << 200.0 << QSizeF(200, 48);
    // Nothing fits in zero width, yet each row keeps one child: 3 × 20 plus two gaps of 8 gives
    // 76.
    QTest::newRow("zero width: a row each") << three << 8.0 << 0.0 << QSizeF(0, 76);
    QTest::newRow("no children") << QList<QSizeF>() << 8.0 << 300.0 << QSizeF(0, 0);
    QTest::newRow("no children, open") << QList<QSizeF>() << 8.0 << -1.0 << QSizeF(0, 0);
    // The first row is 100 + 8 + 50 = 158 wide and 40 high; another 100 would pass 200. The total
    // height is 40 + 8 + 20 = 68.
    QTest::newRow("row height is its tallest child")
        << sizes({{100, 40}, {50, 10}, {100, 20}}) << 8.0 << 200.0 << QSizeF(158, 68);
}

void TestAccountViews::flowSize()
{
    QFETCH(QList<QSizeF>, children);
    QFETCH(qreal, spacing);
    QFETCH(qreal, width);
    QFETCH(QSizeF, expected);
    // The table marks an open width with a negative number; the flow expects nullopt for it. Zero
    // is a real width and passes through.
    const std::optional<qreal> proposal = width < 0 ? std::nullopt : std::optional(width);
    QCOMPARE(WrapFlow::sizeThatFits(children, spacing, proposal), expected);
}

void TestAccountViews::flowPlacements()
{
    // Positions start at the rectangle's corner, not at zero: the second child is at 10 + 100 + 8
    // = 118, the third at 5 + 20 + 8 = 33 on a new row.
    const QList<QRectF> places =
        WrapFlow::placements(sizes({{100, 20}, {100, 20}, {100, 20}}), 8, QRectF(10, 5, 250, 100));
    QCOMPARE(places, (QList<QRectF>{{10, 5, 100, 20}, {118, 5, 100, 20}, {10, 33, 100, 20}}));
    // A short child in a tall row sits at the row's top; the next row starts below the tallest.
    const QList<QRectF> mixed =
        WrapFlow::placements(sizes({{100, 40}, {50, 10}, {100, 20}}), 8, QRectF(0, 0, 200, 0));
    QCOMPARE(mixed, (QList<QRectF>{{0, 0, 100, 40}, {108, 0, 50, 10}, {0, 48, 100, 20}}));
    // Placement and measurement agree at the same width.
    QCOMPARE(WrapFlow::placements(sizes({{300, 20}, {50, 20}}), 8, QRectF(0, 0, 200, 0)).at(1),
             QRectF(0, 28, 50, 20));
}

void TestAccountViews::flowLaysOutWidgets()
{
    QWidget container;
    auto* flow = new WrapFlow(8, &container);
    QWidget* a = block(100, 20, &container);
    QWidget* b = block(100, 20, &container);
    QWidget* hidden = block(500, 90, &container);
    QWidget* c = block(100, 20, &container);
    for (QWidget* child : {a, b, hidden, c})
        flow->addWidget(child);
    // Hidden before the container is shown, when none of the children is visible yet. The layout
    // therefore has to skip children hidden on purpose, not those that merely are not on screen,
    // or the hint below would be empty.
    hidden->hide();
    // Three children of 100 with two gaps; the hidden one, 500 by 90, adds neither size nor
    // spacing.
    QCOMPARE(flow->sizeHint(), QSize(316, 20));
    QVERIFY(flow->hasHeightForWidth());
    QCOMPARE(flow->heightForWidth(250), 48);
    QCOMPARE(flow->heightForWidth(316), 20);

    container.resize(250, 48);
    container.show();
    flow->activate();
    // Sets the rectangle directly, so the positions do not depend on the size the window system
    // gave the container.
    flow->setGeometry(QRect(0, 0, 250, 48));
    QCOMPARE(a->geometry(), QRect(0, 0, 100, 20));
    QCOMPARE(b->geometry(), QRect(108, 0, 100, 20));
    QCOMPARE(c->geometry(), QRect(0, 28, 100, 20));
    // No child is stretched.
    flow->setGeometry(QRect(0, 0, 600, 48));
    // At 600 all three fit on one row, so the last moves up to x = 2 × 108 = 216, and the spare
    // width and height are left empty.
    QCOMPARE(c->geometry(), QRect(216, 0, 100, 20));
}

void TestAccountViews::flowAtThreeWidths()
{
    const QStringList steps{QStringLiteral("Signed in"), QStringLiteral("Project named"),
                            QStringLiteral("Public URL"), QStringLiteral("Connection applied"),
                            QStringLiteral("Online")};
    // Widths go from wide to narrow, and each must need more rows than the one before. Starting at
    // 0 lets the first width pass with a single row.
    int previousRows = 0;
    for (const int width : {640, 360, 180}) {
        QWidget page;
        page.setObjectName(QStringLiteral("flowPage"));
        auto* flow = new WrapFlow(8, &page);
        flow->setContentsMargins(12, 12, 12, 12);
        QList<StepPill*> pills;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            // The first three steps are done and the last two open, so both pill looks take part
            // in the wrapping.
            auto* pill = new StepPill(steps.at(i), i < 3, &page);
            flow->addWidget(pill);
            pills.append(pill);
        }
        // The page gets exactly the height the flow asks for at this width, which the bottom
        // margin check below depends on.
        page.resize(width, flow->heightForWidth(width));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        flow->setGeometry(page.rect());
        std::set<int> rows;
        for (StepPill* pill : pills) {
            // Pills in one row share their top edge, so the number of distinct y values is the
            // number of rows.
            rows.insert(pill->y());
            // Every pill at its ideal size and inside the page unless alone in its row.
            QCOMPARE(pill->size(), pill->sizeHint());
            // QRect::right() is the last pixel inside, x + width - 1. At page width 360 it must
            // stay below 348, which leaves the 12 margin free. A pill at x = 12 is first in its
            // row and may overrun.
            QVERIFY(pill->x() == 12 || pill->geometry().right() < width - 12);
        }
        QVERIFY2(int(rows.size()) > previousRows, qPrintable(QString::number(width)));
        previousRows = int(rows.size());
        // QRect::bottom() is also the last pixel inside, so 1 is added to reach the edge, then 12
        // for the margin. Equality shows that heightForWidth and the real placement agree.
        QCOMPARE(pills.last()->geometry().bottom() + 1 + 12, page.height());
        QVERIFY(saveScreenshot(page, QStringLiteral("account/wrap-flow-%1").arg(width)));
    }
    QCOMPARE(previousRows, 5); // at 180 points every pill has a row of its own
}

void TestAccountViews::endpointStates()
{
    struct Case {
        const char* name;
        PublicEndpointState state;
        const char* symbol; // nullptr: none
    };
    const QString url = QStringLiteral("https://8080-shop-front-on.velmora.app/some/long/path");
    // The second case shows that a ready state can hold text that is no usable address; the view
    // then has to fall back from a link to plain text.
    const Case cases[] = {
        {"ready", PublicEndpointState::ready(url), nullptr},
        {"ready-not-a-url", PublicEndpointState::ready(QStringLiteral("::not a url")), nullptr},
        {"starting", PublicEndpointState::starting(), "hourglass"},
        {"disconnected", PublicEndpointState::disconnected(), "link.badge.plus"},
    };
    for (const Case& c : cases) {
        QWidget page;
        auto* column = new QVBoxLayout(&page);
        auto* heading = new QLabel(QStringLiteral("Public endpoint"), &page);
        auto* view = new PublicEndpointView(c.state, &page);
        column->addWidget(heading);
        column->addWidget(view);
        column->addStretch(1);
        // 260 is too narrow for the long URL, which forces the elision checked below.
        page.resize(260, 90);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // findChild returns null when no child has the name, so each pointer doubles as a test of
        // which widgets the view built for this state.
        auto* link = view->findChild<MiddleElidedLabel*>(QStringLiteral("publicEndpointLink"));
        auto* text = view->findChild<MiddleElidedLabel*>(QStringLiteral("publicEndpointText"));
        auto* message = view->findChild<QLabel*>(QStringLiteral("publicEndpointMessage"));
        auto* symbol = view->findChild<SymbolView*>(QStringLiteral("publicEndpointSymbol"));
        // Equality includes the URL, so only the first case matches; the malformed one is also of
        // kind ready and falls to the next branch.
        if (c.state == PublicEndpointState::ready(url)) {
            QVERIFY(link && !text && !message);
            QCOMPARE(link->fullText(), url);
            // Too long for the width: cut in the middle, both ends kept.
            QVERIFY(link->text().contains(u'…'));
            QVERIFY(link->text().contains(QStringLiteral("https:")));
            // The label's text is markup, so the kept end of the URL is followed by the closing
            // anchor tag. The uncut address comes from fullText().
            QVERIFY(link->text().contains(QStringLiteral("path</a>")));
            QSignalSpy opened(view, &PublicEndpointView::openRequested);
            // Emits the label's signal directly, which spares the test from finding the link's
            // position on screen. The view must turn the string into one openRequested carrying a
            // QUrl.
            emit link->linkActivated(url);
            QCOMPARE(opened.size(), 1);
            QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(url));
        } else if (c.state.kind() == PublicEndpointState::Kind::ready) {
            QVERIFY(text && !link);
            QCOMPARE(text->text(), QStringLiteral("::not a url"));
            // Plain text format keeps Qt from reading arbitrary text as markup.
            QCOMPARE(text->textFormat(), Qt::PlainText);
        } else {
            QVERIFY(message && symbol && !link && !text);
            QCOMPARE(message->text(), c.state.message());
            QVERIFY(message->wordWrap());
            QCOMPARE(symbol->symbol(), QString::fromLatin1(c.symbol));
            // Starting and disconnected share one colour, used for both the symbol and the
            // message.
            QCOMPARE(symbol->color(), QColor(0xff, 0x95, 0x00));
            QCOMPARE(message->palette().color(QPalette::WindowText), QColor(0xff, 0x95, 0x00));
        }
        QVERIFY(saveScreenshot(page, QStringLiteral("account/public-endpoint-") +
                                         QString::fromLatin1(c.name)));
    }
}

void TestAccountViews::publicURLRow()
{
    const QString url = QStringLiteral("https://shop-on.velmora.app");
    PublicURLRow labelled(QStringLiteral("Main port"), url);
    auto* link = labelled.findChild<QToolButton*>(QStringLiteral("publicURLLink"));
    QVERIFY(link);
    QCOMPARE(link->text(), url);
    QCOMPARE(link->toolTip(), QStringLiteral("Open ") + url);
    QVERIFY(labelled.findChild<QLabel*>(QStringLiteral("urlLabel")));
    QSignalSpy opened(&labelled, &PublicURLRow::openRequested);
    link->click();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toUrl(), QUrl(url));

    auto* copy = labelled.findChild<QToolButton*>(QStringLiteral("copyPublicURL"));
    QVERIFY(copy);
    QCOMPARE(copy->toolTip(), QStringLiteral("Copy public URL"));
    // Puts different text on the clipboard first, so the comparison after the click can only pass
    // if the button wrote the URL.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), url);

    // Without a label the row starts with the address; an empty address is plain text, no
    // link, and copying it copies the empty text.
    PublicURLRow bare(std::nullopt, QString());
    QVERIFY(!bare.findChild<QLabel*>(QStringLiteral("urlLabel")));
    QVERIFY(!bare.findChild<QToolButton*>(QStringLiteral("publicURLLink")));
    auto* text = bare.findChild<QLabel*>(QStringLiteral("publicURLText"));
    QVERIFY(text);
    // The text is the first layout item, so a missing label leaves no empty placeholder in front
    // of it.
    QCOMPARE(bare.layout()->itemAt(0)->widget(), text);
    QVERIFY(!bare.url());
    // The clipboard still holds the earlier URL at this point, so an empty result proves that the
    // click replaced it.
    bare.findChild<QToolButton*>(QStringLiteral("copyPublicURL"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void TestAccountViews::stepPillsAndCards()
{
    StepPill done(QStringLiteral("Signed in"), true);
    StepPill open(QStringLiteral("Online"), false);
    QCOMPARE(done.findChild<SymbolView*>()->symbol(), QStringLiteral("checkmark.circle.fill"));
    QCOMPARE(open.findChild<SymbolView*>()->symbol(), QStringLiteral("circle"));
    QCOMPARE(done.color(), QColor(0x34, 0xc7, 0x59));
    // An open step uses the palette's text colour at 55% of its own opacity, so it is derived from
    // the theme, unlike the fixed green of a done step.
    QCOMPARE(open.color().alphaF(), open.palette().color(QPalette::WindowText).alphaF() * 0.55f);
    // Never squeezed below its ideal size.
    QCOMPARE(open.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);

    // Created without a parent, because the panel that takes it as content is only built further
    // down.
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    auto* project = new KeyValueRow(QStringLiteral("Project"), QStringLiteral("shop"), rows);
    column->addWidget(project);
    column->addWidget(new KeyValueRow(QStringLiteral("Address"), QStringLiteral("10.8.0.2"), rows));
    column->addWidget(new PublicURLRow(QStringLiteral("Public URL"),
                                       QStringLiteral("https://shop-on.velmora.app"), rows));
    auto* pills = new QWidget(rows);
    auto* flow = new WrapFlow(8, pills);
    flow->addWidget(new StepPill(QStringLiteral("Signed in"), true, pills));
    flow->addWidget(new StepPill(QStringLiteral("Online"), false, pills));
    column->addWidget(pills);

    QWidget page;
    auto* pageColumn = new QVBoxLayout(&page);
    auto* panel = new Panel(QStringLiteral("Public connection"),
                            QStringLiteral("This computer's address on the internet"), rows, &page);
    pageColumn->addWidget(panel);
    page.resize(520, 260);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("panelTitle"))->text(),
             QStringLiteral("Public connection"));
    QVERIFY(panel->findChild<QLabel*>(QStringLiteral("panelTitle"))->font().bold());
    QCOMPARE(panel->content(), rows);
    QCOMPARE(panel->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    // The card takes the page's width.
    QCOMPARE(panel->width(), page.width() - pageColumn->contentsMargins().left() -
                                 pageColumn->contentsMargins().right());
    // The content spans the card inside its padding, so rows in it wrap against that width.
    QCOMPARE(rows->width(), panel->width() - 32);
    auto* key = project->findChild<QLabel*>(QStringLiteral("key"));
    auto* value = project->findChild<QLabel*>(QStringLiteral("value"));
    // The key column has a fixed width, so values line up from row to row whatever the key's
    // length.
    QCOMPARE(key->width(), 140);
    QVERIFY(value->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(saveScreenshot(page, QStringLiteral("account/account-card")));
}

// Widgets and the clipboard need a full application object, so this cannot be the guiless variant.
QTEST_MAIN(TestAccountViews)
#include "tst_accountviews.moc"
