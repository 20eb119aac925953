// The Runner toast card and its overlay, and the screens' status overlay, offscreen.
#include "Screenshot.h"

#include "support/FindChild.h"
#include "support/FakeDesktop.h"
#include "support/ManualSleeper.h"

#include "app/MainWindowState.h"
#include "status/StatusState.h"
#include "app/ToastCenter.h"
#include "widgets/LineLimitedLabel.h"
#include "widgets/OverlayCardHost.h"
#include "app/views/RunnerToastOverlay.h"
#include "app/views/RunnerToastView.h"
#include "widgets/StatusCards.h"
#include "widgets/StatusOverlay.h"
#include "widgets/SymbolView.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

using namespace std::chrono_literals;
using namespace app;

// Drives the widgets with a manual clock and a fake desktop, so delays and opened addresses can be
// checked without waiting or leaving the process. A Runner toast goes from ToastCenter through the
// overlay into the card, and a click comes back as an opened address or a sidebar selection, after
// which the center is empty. Status cards have no center: setStatus goes straight to the overlay,
// which has one host for each kind of card. Animated tests seek the host's animation by hand
// instead of letting it play. The metatypes let both kinds travel through QtTest's data tables.
Q_DECLARE_METATYPE(app::RunnerToastKind)
Q_DECLARE_METATYPE(app::StatusKind)

namespace {

// The id "b-blog" matters beyond the name: overlayRoutesTheAction expects it back as the bucket id
// of the selection.
RunnerToast blogToast(RunnerToastKind kind)
{
    return RunnerToast{QStringLiteral("b-blog"), QStringLiteral("Blog"), std::move(kind)};
}

// The card's rectangle in the content's coordinates.
QRect rectIn(const QWidget* widget, const QWidget* content)
{
    // mapTo needs content to be an ancestor of widget. QRect::right() and bottom() give the last
    // pixel covered, which is why callers add 1 before comparing with an edge.
    return QRect(widget->mapTo(content, QPoint(0, 0)), widget->size());
}

// Takes the text colour from the palette's current colour group, so a disabled label would answer
// with its disabled colour.
QColor labelColor(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

// A content widget with the main window's toast overlay on it.
// Without `animated` the toast comes and goes at once.
struct ToastScreen {
    // The center dismisses after 8 seconds of the manual clock; overlayFollowsTheCenter advances
    // by the same amount, so change the two together.
    explicit ToastScreen(bool animated = false)
        : center(8s, sleeper)
    {
        // The tests compute card positions from 800 by 600, so a new size here means new numbers
        // there.
        content.resize(800, 600);
        overlay = new RunnerToastOverlay(&content, center, desktop, state, animated);
        // Shown so that later resizes reach the content at once; Qt holds back the resize event of
        // a hidden widget until it is shown.
        content.show();
    }

    // Looks the button up by object name on each call, so it follows whatever card is up now. Call
    // it only after a toast has been shown, since before that there is no card to search.
    QPushButton* button() const
    {
        return overlay->card()->findChild<QPushButton*>(QStringLiteral("runnerToastAction"));
    }

    // Members are destroyed in reverse order, so content goes first, while the sleeper, desktop,
    // state and center given to the overlay still exist. The sleeper must also stay ahead of
    // center, whose constructor receives it.
    testsupport::ManualSleeper sleeper;
    testsupport::FakeDesktop desktop;
    MainWindowState state;
    ToastCenter center;
    QWidget content;
    RunnerToastOverlay* overlay = nullptr;
};

// A content widget with a status overlay on it.
// Without `animated` the cards come and go at once.
struct StatusScreen {
    explicit StatusScreen(bool animated = false)
    {
        // The status tests rely on 700 by 500: the middle is at (349, 249) in QRect's rounding,
        // and toasts are measured up from 500.
        content.resize(700, 500);
        // The delay is in seconds: 1.5 here shows up as a 1500ms request in
        // statusHudGoesAfterTheDelay.
        overlay = new StatusOverlay(&content, 1.5, sleeper, animated);
        // The callback holds this, so the screen has to stay where it was built for as long as the
        // overlay may call it.
        overlay->setOnAction([this] { ++actions; });
        content.show();
    }

    testsupport::ManualSleeper sleeper;
    QWidget content;
    StatusOverlay* overlay = nullptr;
    // Counts calls rather than setting a flag, so a test can tell one press from two.
    int actions = 0;
};

using testsupport::child;

} // namespace

// QtTest runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row. Each test builds its own screen or
// card, so no toast, timer or selection carries over from one row to the next.
class TestToastViews final : public QObject {
    Q_OBJECT

private slots:
    void runnerToastCard_data();
    void runnerToastCard();
    void longTextsKeepTheirLines();
    void lineLimitedLabelFollowsItsWidth();
    void cardClickDismissesButtonActs();

    void overlaySitsInTheCornerAndFollowsResizes();
    void overlayRoutesTheAction_data();
    void overlayRoutesTheAction();
    void overlayClickOutsideTheButtonOnlyDismisses();
    void overlayFollowsTheCenter();
    void overlaySlidesInAndOut();

    void statusCards_data();
    void statusCards();
    void statusToastPlacementAndWidth();
    void statusToastButtonActsOnceAndClears();
    void statusHudGoesAfterTheDelay();
    void statusHudReplacedByProgressStays();
    void statusNothingShownWithoutStatus();
    void statusHudScalesIn();
};

void TestToastViews::runnerToastCard_data()
{
    // Column names and types must match the QFETCH lines in runnerToastCard, as QtTest looks them
    // up by name while running.
    QTest::addColumn<RunnerToastKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("success");
    QTest::newRow("live") << RunnerToastKind::live(QStringLiteral("https://blog.example.net"))
                          << QStringLiteral("Blog is live")
                          << QStringLiteral("Started and answering on its public URL.")
                          << QStringLiteral("Open link") << true;
    // Running without a link still counts as success, so this row expects the green dot; only the
    // failed row expects red.
    QTest::newRow("runningNoLink")
        << RunnerToastKind::runningNoLink() << QStringLiteral("Blog is running")
        << QStringLiteral("Connect Velmora to give it a public URL.")
        << QStringLiteral("Show Runner") << true;
    QTest::newRow("failed") << RunnerToastKind::failed() << QStringLiteral("Blog didn't start")
                            << QStringLiteral("The first start failed \u2014 the logs show why.")
                            << QStringLiteral("View logs") << false;
}

void TestToastViews::runnerToastCard()
{
    QFETCH(RunnerToastKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, action);
    QFETCH(bool, success);

    // Not animated, so the card is fully there as soon as show() returns and no event loop has to
    // run.
    ToastScreen screen;
    screen.center.show(blogToast(kind));
    RunnerToastView* card = screen.overlay->card();
    QVERIFY(screen.overlay->host()->isVisible());
    auto* titleLabel = child<LineLimitedLabel>(card, "runnerToastTitle");
    auto* subtitleLabel = child<LineLimitedLabel>(card, "runnerToastSubtitle");
    // text() is what is drawn and fullText() what was set. Comparing text() for the title proves
    // that it was not cut, while the subtitle may wrap onto a second line and is compared by
    // fullText().
    QCOMPARE(titleLabel->text(), title);
    QCOMPARE(titleLabel->font().weight(), QFont::DemiBold);
    QCOMPARE(subtitleLabel->fullText(), subtitle);
    QVERIFY(subtitleLabel->lineCount() <= 2);
    QCOMPARE(screen.button()->text(), action);
    // The spoken name joins both texts, as in "Blog is live. Started and answering on its public
    // URL."
    QCOMPARE(card->accessibleName(), title + QStringLiteral(". ") + subtitle);
    // The dot is read through a property named "color". If that property were renamed, the value
    // would be an invalid QColor and the comparison would fail.
    const QColor dot = child<QWidget>(card, "runnerToastDot")->property("color").value<QColor>();
    QCOMPARE(dot, success ? QColor(0x34, 0xc7, 0x59) : QColor(0xff, 0x3b, 0x30));
    // The text column keeps its full width even under a short title such as "Blog is live".
    QCOMPARE(child<QWidget>(card, "runnerToastText")->width(), RunnerToastView::textWidth);
    // The row name becomes part of the picture's name, for example "runner-toast-failed", so rows
    // do not overwrite each other.
    QVERIFY(
        apptest::saveScreenshot(screen.content, QStringLiteral("runner-toast-") +
                                                    QString::fromLatin1(QTest::currentDataTag())));
}

// Checks the limit first on the title inside a real card, with one line, and then on a bare label
// with limits of its own.
void TestToastViews::longTextsKeepTheirLines()
{
    const RunnerToast toast{QStringLiteral("b1"),
                            QStringLiteral("A Runner with a remarkably long display name that "
                                           "goes on and on"),
                            RunnerToastKind::failed()};
    RunnerToastView card(toast);
    auto* title = child<LineLimitedLabel>(&card, "runnerToastTitle");
    QCOMPARE(title->lineCount(), 1);
    // The ellipsis shows that the drawn title was cut, while fullText() below still has to return
    // all of it.
    QVERIFY(title->text().endsWith(u'\u2026'));
    QVERIFY(title->width() <= RunnerToastView::textWidth);
    QCOMPARE(title->fullText(), toast.title());

    // At most two lines, at most 120 pixels wide.
    LineLimitedLabel label(2, 120);
    label.setFullText(QStringLiteral("one two three four five six seven eight nine ten eleven "
                                     "twelve thirteen fourteen fifteen sixteen seventeen"));
    QCOMPARE(label.lineCount(), 2);
    QVERIFY(label.text().endsWith(u'\u2026'));
    QVERIFY(label.width() <= 120);
    // A short text after a long one must lose the second line and the ellipsis, so the layout has
    // to start afresh from the new text.
    label.setFullText(QStringLiteral("short"));
    QCOMPARE(label.lineCount(), 1);
    QCOMPARE(label.text(), QStringLiteral("short"));
}

void TestToastViews::lineLimitedLabelFollowsItsWidth()
{
    // Without a width of its own the label wraps at the width it is given, again on each resize.
    const QString text = QStringLiteral("Unbreakablewordthatislongerthanthelabel and then a few "
                                        "more words that go on past two lines at any width");
    QWidget host;
    host.resize(400, 60);
    auto& label = *new LineLimitedLabel(2, &host);
    label.setFullText(text);
    // Shown before the loop, because a visible label gets its resize event inside resize(), and
    // the checks right after it depend on the new wrapping.
    host.show();
    const QFontMetrics metrics(label.font());
    // The widths shrink from step to step, so each wrap has to begin from the full text and not
    // from the last cut one. At 60 pixels the long first word cannot fit on a line, so it has to
    // be broken inside.
    for (const int width : {320, 140, 60}) {
        label.resize(width, 40);
        QCOMPARE(label.lineCount(), 2);
        QVERIFY2(label.text().endsWith(u'\u2026'), qPrintable(label.text()));
        // The label joins its lines with newlines, so splitting text() gives each drawn line,
        // measured here with the label's own font.
        for (const QString& line : label.text().split(u'\n'))
            QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
        // The minimum width must shrink along with the label, or a layout could not make it
        // narrower again. One pixel is allowed for rounding.
        QVERIFY(label.minimumSizeHint().width() <= width + 1);
    }
    // At 4000 pixels everything fits on one line, so text() has neither newline nor ellipsis.
    // Growing again brings back what the narrow widths had cut.
    label.resize(4000, 40);
    QCOMPARE(label.text(), text);
    QCOMPARE(label.fullText(), text);
}

// The card only reports clicks through its two callbacks and does not hide itself, so one card can
// be clicked several times here.
void TestToastViews::cardClickDismissesButtonActs()
{
    int actions = 0;
    int dismissals = 0;
    RunnerToastView card(
        blogToast(RunnerToastKind::failed()), [&actions] { ++actions; },
        [&dismissals] { ++dismissals; });
    card.show();
    // A point 6 pixels in from the corner lies on the card but outside the button.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(6, 6));
    QCOMPARE(dismissals, 1);
    QCOMPARE(actions, 0);
    // On the title too: the texts let clicks through to the card.
    auto* title = child<QWidget>(&card, "runnerToastTitle");
    QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(2, 2));
    QCOMPARE(dismissals, 2);
    auto* button = child<QPushButton>(&card, "runnerToastAction");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(actions, 1);
    // Still 2: a press on the button is an action and is not reported as a dismissal as well.
    // Clearing the toast after an action happens outside the card.
    QCOMPARE(dismissals, 2);

    // Without callbacks nothing happens.
    RunnerToastView bare(blogToast(RunnerToastKind::runningNoLink()));
    // There is no counter to compare; the test passes if both clicks get through with empty
    // callbacks.
    bare.show();
    QTest::mouseClick(&bare, Qt::LeftButton, {}, QPoint(6, 6));
    QTest::mouseClick(child<QPushButton>(&bare, "runnerToastAction"), Qt::LeftButton);
}

void TestToastViews::overlaySitsInTheCornerAndFollowsResizes()
{
    ToastScreen screen;
    QVERIFY(!screen.overlay->host()); // nothing is built before the first toast
    screen.center.show(blogToast(RunnerToastKind::runningNoLink()));
    // The pointer is kept across the resize below, so the overlay has to move this card and not
    // build another.
    const QWidget* card = screen.overlay->card();
    QRect rect = rectIn(card, &screen.content);
    // With a 16 pixel margin the card's last column is 783, so right() + 1 is 784, which is 800 -
    // 16.
    QCOMPARE(rect.right() + 1, 800 - 16);
    QCOMPARE(rect.bottom() + 1, 600 - 16);
    // Only the content is resized; the overlay has to notice by itself, with no new toast to
    // prompt it.
    screen.content.resize(1000, 700);
    rect = rectIn(card, &screen.content);
    QCOMPARE(rect.right() + 1, 1000 - 16);
    QCOMPARE(rect.bottom() + 1, 700 - 16);
}

// Each row expects an opened address, a selection or neither. An empty string means that this
// outcome must not happen.
void TestToastViews::overlayRoutesTheAction_data()
{
    QTest::addColumn<RunnerToastKind>("kind");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<QString>("selection"); // empty: none
    QTest::newRow("live") << RunnerToastKind::live(QStringLiteral("https://blog.example.net/"))
                          << QStringLiteral("https://blog.example.net/") << QString();
    // This row and the next carry a link that is not a web address. Nothing may be opened or
    // selected, yet the toast still has to go.
    QTest::newRow("live, not an address")
        << RunnerToastKind::live(QStringLiteral("blog example")) << QString() << QString();
    QTest::newRow("live, script address")
        << RunnerToastKind::live(QStringLiteral("javascript:alert(1)")) << QString() << QString();
    // The id is left empty because only name() is compared with this column; the test checks the
    // bucket id separately.
    QTest::newRow("runningNoLink") << RunnerToastKind::runningNoLink() << QString()
                                   << SidebarSelection::bucketConfig({}).name();
    QTest::newRow("failed") << RunnerToastKind::failed() << QString()
                            << SidebarSelection::bucketLogs({}).name();
}

void TestToastViews::overlayRoutesTheAction()
{
    QFETCH(RunnerToastKind, kind);
    QFETCH(QString, opened);
    QFETCH(QString, selection);

    ToastScreen screen;
    screen.center.show(blogToast(kind));
    QTest::mouseClick(screen.button(), Qt::LeftButton);

    // The count is checked before the address, so opening the same address twice fails too.
    QCOMPARE(screen.desktop.openedUrls.size(), opened.isEmpty() ? 0 : 1);
    if (!opened.isEmpty())
        QCOMPARE(screen.desktop.openedUrls.first(), QUrl(opened));
    if (selection.isEmpty()) {
        QVERIFY(!screen.state.selection());
    } else {
        QVERIFY(screen.state.selection());
        QCOMPARE(screen.state.selection()->name(), selection);
        QCOMPARE(screen.state.selection()->bucketId(), QStringLiteral("b-blog"));
    }
    // The card goes in every case, and its timer with it.
    QVERIFY(!screen.center.current());
    // A wait left pending after the click could run out while a later toast is showing.
    QVERIFY(!screen.center.isDismissalPending());
    // The host is hidden and not destroyed, so it can still be asked after the toast has gone.
    QVERIFY(!screen.overlay->host()->isVisible());
}

void TestToastViews::overlayClickOutsideTheButtonOnlyDismisses()
{
    ToastScreen screen;
    // A live toast is used because it has an address to open; the empty list below then shows that
    // the click did not count as the action.
    screen.center.show(blogToast(RunnerToastKind::live(QStringLiteral("https://blog.example"))));
    QTest::mouseClick(screen.overlay->card(), Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!screen.center.current());
    QVERIFY(screen.desktop.openedUrls.isEmpty());
    QVERIFY(!screen.state.selection());
    QVERIFY(!screen.overlay->host()->isVisible());
}

void TestToastViews::overlayFollowsTheCenter()
{
    ToastScreen screen;
    screen.center.show(blogToast(RunnerToastKind::failed()));
    // Half of the 8 seconds pass, so the second toast arrives while the first is still up and has
    // to replace it.
    screen.sleeper.advance(4s);
    const RunnerToast shop{QStringLiteral("b-shop"), QStringLiteral("Shop"),
                           RunnerToastKind::runningNoLink()};
    screen.center.show(shop);
    QVERIFY(screen.overlay->host()->isVisible());
    QCOMPARE(screen.overlay->card()->toast(), shop);
    QCOMPARE(child<QLabel>(screen.overlay->card(), "runnerToastTitle")->text(),
             QStringLiteral("Shop is running"));
    // The action is the new toast's.
    QTest::mouseClick(screen.button(), Qt::LeftButton);
    // The id must be "b-shop"; "b-blog" would mean that the button kept the action of the first
    // toast.
    QCOMPARE(screen.state.selection(), SidebarSelection::bucketConfig(QStringLiteral("b-shop")));

    // The press above cleared the toast, so it is shown again, and a full 8 seconds from here must
    // take it down.
    screen.center.show(shop);
    screen.sleeper.advance(8s);
    QVERIFY(!screen.overlay->host()->isVisible());

    // An overlay made while a toast is up shows it.
    screen.center.show(shop);
    QWidget other;
    other.resize(400, 300);
    RunnerToastOverlay late(&other, screen.center, screen.desktop, screen.state);
    // Asks isPresented() because the widget named other is never shown, and a child of a hidden
    // widget reports isVisible() as false.
    QVERIFY(late.host()->isPresented());
}

void TestToastViews::overlaySlidesInAndOut()
{
    ToastScreen screen(true);
    screen.center.show(blogToast(RunnerToastKind::failed()));
    OverlayCardHost* host = screen.overlay->host();
    // Found by object name, so that the test can set the animation's time directly and read exact
    // positions.
    auto* animation = host->findChild<QVariantAnimation*>(QStringLiteral("overlayCardAnimation"));
    QVERIFY(animation);
    QVERIFY(host->isAnimating());
    QCOMPARE(animation->duration(), 200);
    QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutCubic);

    // It starts just below the bottom edge, transparent.
    animation->setCurrentTime(0);
    QCOMPARE(host->presence(), 0.0);
    QVERIFY(rectIn(screen.overlay->card(), &screen.content).top() >= 600);
    animation->setCurrentTime(100);
    const int halfway = rectIn(screen.overlay->card(), &screen.content).top();
    QVERIFY(halfway < 600);
    // Midway the top must lie strictly between the bottom edge and its resting place. For a card
    // 80 pixels tall, that is between 600 and 504.
    QVERIFY(halfway > 600 - 16 - screen.overlay->card()->height());
    animation->setCurrentTime(200);
    QCOMPARE(host->presence(), 1.0);
    QCOMPARE(rectIn(screen.overlay->card(), &screen.content).bottom() + 1, 600 - 16);

    // Leaving, the card still shows but takes no action.
    screen.center.dismiss();
    // The center has already let go of the toast, but the host stays visible until the way out has
    // finished.
    QVERIFY(host->isVisible());
    QVERIFY(host->isAnimating());
    // click() calls the button directly, wherever the card has slid to. The failed toast would
    // select the logs if its action still worked.
    screen.button()->click();
    QVERIFY(!screen.state.selection());
    animation->setCurrentTime(animation->duration());
    QVERIFY(!host->isVisible());

    // The same toast shown again while it is up does not come in anew.
    screen.center.show(blogToast(RunnerToastKind::failed()));
    // Brings the entrance to its end first; otherwise isAnimating() below could still be true from
    // the first show.
    animation->setCurrentTime(animation->duration());
    screen.center.show(blogToast(RunnerToastKind::failed()));
    QVERIFY(!host->isAnimating());
}

void TestToastViews::statusCards_data()
{
    QTest::addColumn<StatusKind>("status");
    QTest::addColumn<QString>("shot");
    ComposeStartProgress pulling;
    pulling.bucketId = QStringLiteral("b1");
    pulling.stage = QStringLiteral("pulling");
    pulling.percent = 40;
    // Each copy changes a single field of the record, so a difference from the plain pulling row
    // comes from that field alone.
    ComposeStartProgress stalled = pulling;
    stalled.stalled = true;
    ComposeStartProgress idle = pulling;
    idle.stage = QStringLiteral("idle");
    QTest::newRow("hud") << StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                            QStringLiteral("Saved"), QStringLiteral("green"))
                         << QStringLiteral("status-hud");
    // The capital letter is deliberate: tint names are matched by exact case, and a name that is
    // not known falls back to green, as statusCards checks.
    QTest::newRow("hud Red") << StatusKind::hud(QStringLiteral("xmark.octagon.fill"),
                                                QStringLiteral("Not saved"), QStringLiteral("Red"))
                             << QString();
    QTest::newRow("toast with action")
        << StatusKind::toast(QStringLiteral("exclamationmark.triangle.fill"),
                             QStringLiteral("Port 8080 is taken"), QStringLiteral("Pick another"),
                             QStringLiteral("orange"))
        << QStringLiteral("status-toast-action");
    QTest::newRow("toast without action")
        << StatusKind::toast(QStringLiteral("checkmark.circle.fill"),
                             QStringLiteral("Configuration saved"), std::nullopt,
                             QStringLiteral("blue"))
        << QStringLiteral("status-toast");
    QTest::newRow("progress without record")
        << StatusKind::progress(QStringLiteral("Starting Blog"))
        << QStringLiteral("status-progress");
    QTest::newRow("progress idle at 40")
        << StatusKind::progress(QStringLiteral("Starting Blog"), idle) << QString();
    QTest::newRow("progress with record")
        << StatusKind::progress(QStringLiteral("Starting Blog"), pulling)
        << QStringLiteral("status-progress-record");
    QTest::newRow("progress stalled")
        << StatusKind::progress(QStringLiteral("Starting Blog"), stalled)
        << QStringLiteral("status-progress-stalled");
}

void TestToastViews::statusCards()
{
    QFETCH(StatusKind, status);
    QFETCH(QString, shot);
    StatusScreen screen;
    // The spy has to exist before setStatus, or the one signal expected would be missed.
    QSignalSpy changed(screen.overlay, &StatusOverlay::statusChanged);
    screen.overlay->setStatus(status);
    QCOMPARE(changed.count(), 1);
    const QPoint centre = screen.content.rect().center();

    // All three hosts are compared, so besides the right card showing, the other two must be
    // hidden.
    QCOMPARE(screen.overlay->hudHost()->isVisible(), bool(status.asHud()));
    QCOMPARE(screen.overlay->toastHost()->isVisible(), bool(status.asToast()));
    QCOMPARE(screen.overlay->progressHost()->isVisible(), bool(status.asProgress()));

    if (const auto* hud = status.asHud()) {
        const HUD* card = screen.overlay->hud();
        QCOMPARE(card->size(), QSize(180, 180));
        // QRect::center() rounds down: 700 pixels give 349. The pixel of tolerance keeps that
        // rounding from failing a card that is centred.
        QVERIFY(qAbs(rectIn(card, &screen.content).center().x() - centre.x()) <= 1);
        QVERIFY(qAbs(rectIn(card, &screen.content).center().y() - centre.y()) <= 1);
        const auto* symbol = child<SymbolView>(card, "statusHUDSymbol");
        QCOMPARE(symbol->symbol(), hud->symbol);
        QCOMPARE(symbol->color(), statusTintColor(statusTint(hud->tintName)));
        QCOMPARE(child<QLabel>(card, "statusHUDTitle")->text(), hud->title);
        if (hud->tintName == u"Red")
            QCOMPARE(symbol->color(), statusTintColor(StatusTint::green));
    }
    if (const auto* toast = status.asToast()) {
        const Toast* card = screen.overlay->toast();
        const QRect rect = rectIn(card, &screen.content);
        QCOMPARE(rect.bottom() + 1, 500 - StatusOverlay::toastBottomMargin);
        QVERIFY(qAbs(rect.center().x() - centre.x()) <= 1);
        QCOMPARE(child<LineLimitedLabel>(card, "statusToastMessage")->text(), toast->message);
        QCOMPARE(child<SymbolView>(card, "statusToastSymbol")->color(),
                 statusTintColor(statusTint(toast->tintName)));
        auto* button = child<QPushButton>(card, "statusToastAction");
        // isVisibleTo(card) asks whether the button would show inside the card, whatever the state
        // of the widgets above it. Without an action title, the divider has to go together with
        // the button.
        QCOMPARE(button->isVisibleTo(card), toast->actionTitle.has_value());
        QCOMPARE(child<QWidget>(card, "statusToastDivider")->isVisibleTo(card),
                 toast->actionTitle.has_value());
        if (toast->actionTitle)
            QCOMPARE(button->text(), *toast->actionTitle);
    }
    if (const auto* progress = status.asProgress()) {
        const ProgressHUD* card = screen.overlay->progressHUD();
        QCOMPARE(card->size(), QSize(220, 180));
        QVERIFY(qAbs(rectIn(card, &screen.content).center().y() - centre.y()) <= 1);
        const bool bar = progressShowsBar(progress->composeProgress);
        // Bar and spinner exclude each other: a record that earns a bar hides the spinner, and any
        // other progress shows the spinner with the plain title.
        auto* progressBar = child<QProgressBar>(card, "statusProgressBar");
        QCOMPARE(progressBar->isVisibleTo(card), bar);
        QCOMPARE(child<QWidget>(card, "statusProgressSpinner")->isVisibleTo(card), !bar);
        const auto* text = child<LineLimitedLabel>(card, "statusProgressText");
        QCOMPARE(text->fullText(),
                 ProgressHUD::displayText(progress->title, progress->composeProgress));
        // The card is 220 pixels wide, so the text keeps 20 pixels free beside a bar and 60 with
        // the spinner.
        QVERIFY(text->width() <= (bar ? 200 : 160));
        if (bar) {
            // The bar takes whole numbers, so a fraction of a percent is dropped; the record's 40
            // arrives as 40.
            QCOMPARE(progressBar->value(), int(progress->composeProgress->percent));
            // A stalled start turns the text orange; otherwise it keeps the card's own text
            // colour.
            QCOMPARE(labelColor(text), progress->composeProgress->stalled
                                           ? statusTintColor(StatusTint::orange)
                                           : card->palette().color(QPalette::WindowText));
        } else {
            QCOMPARE(text->fullText(), progress->title);
        }
        // Never cleared by the overlay.
        screen.sleeper.advance(1h);
        QCOMPARE(screen.overlay->status(), status);
    }
    if (!shot.isEmpty())
        QVERIFY(apptest::saveScreenshot(screen.content, shot));
}

void TestToastViews::statusToastPlacementAndWidth()
{
    StatusScreen screen;
    screen.content.resize(900, 500);
    screen.overlay->setStatus(StatusKind::toast(
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("The configuration could not be checked because the guest service did not "
                       "answer in time, and the Runner was left as it was before the change"),
        QStringLiteral("Retry"), QStringLiteral("red")));
    // The card pointer is used again after the resize, so the same card must be moved to the new
    // bottom edge.
    const Toast* card = screen.overlay->toast();
    QVERIFY(card->width() <= Toast::maxWidth);
    const auto* message = child<LineLimitedLabel>(card, "statusToastMessage");
    // The message is far longer than two lines, so it has to end in an ellipsis instead of making
    // the card taller or wider.
    QCOMPARE(message->lineCount(), 2);
    QVERIFY(message->text().endsWith(u'\u2026'));
    screen.content.resize(600, 400);
    QCOMPARE(rectIn(card, &screen.content).bottom() + 1, 400 - StatusOverlay::toastBottomMargin);
}

void TestToastViews::statusToastButtonActsOnceAndClears()
{
    // Animated on purpose: only then does the card outlive the first press, so that a second one
    // can be tried.
    StatusScreen screen(true);
    screen.overlay->setStatus(StatusKind::toast(QStringLiteral("xmark.octagon.fill"),
                                                QStringLiteral("Check failed"),
                                                QStringLiteral("Retry"), QStringLiteral("red")));
    OverlayCardHost* host = screen.overlay->toastHost();
    auto* animation = host->findChild<QVariantAnimation*>(QStringLiteral("overlayCardAnimation"));
    QCOMPARE(animation->duration(), 350);
    // Run to the end before measuring, because the card reaches its final place only when the
    // entrance is complete.
    animation->setCurrentTime(animation->duration());
    QCOMPARE(rectIn(screen.overlay->toast(), &screen.content).bottom() + 1,
             500 - StatusOverlay::toastBottomMargin);

    auto* button = child<QPushButton>(screen.overlay->toast(), "statusToastAction");
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(screen.actions, 1);
    QVERIFY(!screen.overlay->status());
    // Clearing by the button must also cancel the wait that would have cleared the toast later.
    QVERIFY(!screen.overlay->isDismissalPending());
    // A second press while the card slides away does nothing.
    QVERIFY(host->isVisible());
    // click() reaches the button even while it moves; the count staying at 1 shows that the action
    // runs once per status.
    button->click();
    QCOMPARE(screen.actions, 1);
    animation->setCurrentTime(animation->duration());
    QVERIFY(!host->isVisible());
}

void TestToastViews::statusHudGoesAfterTheDelay()
{
    StatusScreen screen;
    screen.overlay->setStatus(StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                              QStringLiteral("Saved"), QStringLiteral("green")));
    // Exactly one wait is asked for, and 1.5 seconds must arrive as 1500ms with nothing lost in
    // the conversion.
    QCOMPARE(screen.sleeper.requests(), std::vector<std::chrono::milliseconds>{1500ms});
    // Tests both sides of the limit: still up at 1499ms, gone at 1500ms.
    screen.sleeper.advance(1499ms);
    QVERIFY(screen.overlay->hudHost()->isVisible());
    screen.sleeper.advance(1ms);
    QVERIFY(!screen.overlay->status());
    QVERIFY(!screen.overlay->hudHost()->isVisible());
}

void TestToastViews::statusHudReplacedByProgressStays()
{
    StatusScreen screen;
    screen.overlay->setStatus(StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                              QStringLiteral("Saved"), QStringLiteral("green")));
    // One second of the hud's 1.5 is used up, so its wait would end half a second after the
    // progress card takes over.
    screen.sleeper.advance(1s);
    const StatusKind progress = StatusKind::progress(QStringLiteral("Starting Blog"));
    screen.overlay->setStatus(progress);
    QVERIFY(!screen.overlay->hudHost()->isVisible());
    QVERIFY(screen.overlay->progressHost()->isVisible());
    // Lets queued work run before and after the clock moves on, so that a late clearing by the old
    // hud would show up here. The 5 seconds go well past the hud's end.
    QCoreApplication::processEvents();
    screen.sleeper.advance(5s);
    QCoreApplication::processEvents();
    QCOMPARE(screen.overlay->status(), progress);
    QVERIFY(screen.overlay->progressHost()->isVisible());

    // The screen clears it.
    screen.overlay->setStatus(std::nullopt);
    QVERIFY(!screen.overlay->progressHost()->isVisible());
}

void TestToastViews::statusNothingShownWithoutStatus()
{
    StatusScreen screen;
    auto* label = new QLabel(QStringLiteral("content"), &screen.content);
    label->setGeometry(10, 10, 200, 30);
    // Needed because the content is already visible, and Qt does not show a child added to a
    // visible parent by itself.
    label->show();
    QVERIFY(!screen.overlay->status());
    // Unlike the Runner toast overlay, the hosts exist from the start here and are only hidden.
    QVERIFY(!screen.overlay->hudHost()->isVisible());
    QVERIFY(!screen.overlay->toastHost()->isVisible());
    QVERIFY(!screen.overlay->progressHost()->isVisible());
    QVERIFY(screen.sleeper.requests().empty());
    // The hidden hosts must not cover the content: the label is still found at its own place, and
    // nothing is found near the middle, where a hud would sit.
    QCOMPARE(screen.content.childAt(20, 20), label);
    QCOMPARE(screen.content.childAt(350, 250), nullptr);
    QCOMPARE(screen.overlay->dismissAfter(), 1.5);
}

void TestToastViews::statusHudScalesIn()
{
    StatusScreen screen(true);
    screen.overlay->setStatus(StatusKind::hud(QStringLiteral("checkmark.circle.fill"),
                                              QStringLiteral("Saved"), QStringLiteral("green")));
    OverlayCardHost* host = screen.overlay->hudHost();
    auto* animation = host->findChild<QVariantAnimation*>(QStringLiteral("overlayCardAnimation"));
    animation->setCurrentTime(0);
    QCOMPARE(host->presence(), 0.0);
    // A scaling card stays in place; it is the drawing that grows.
    const QPoint centre = screen.content.rect().center();
    QVERIFY(qAbs(rectIn(screen.overlay->hud(), &screen.content).center().y() - centre.y()) <= 1);
    // A time early in the entrance, chosen to catch the hud partly drawn; presence() has to lie
    // strictly between 0 and 1.
    animation->setCurrentTime(60);
    const qreal part = host->presence();
    QVERIFY(part > 0 && part < 1);
    QVERIFY(apptest::saveScreenshot(screen.content, QStringLiteral("status-hud-entering")));
    animation->setCurrentTime(animation->duration());
    QCOMPARE(host->presence(), 1.0);
    // A different hud updates the card in place.
    screen.overlay->setStatus(StatusKind::hud(QStringLiteral("xmark.octagon.fill"),
                                              QStringLiteral("Failed"), QStringLiteral("red")));
    // The host is already fully present, so a change from one hud to another replaces the content
    // without a second entrance.
    QVERIFY(!host->isAnimating());
    QCOMPARE(child<QLabel>(screen.overlay->hud(), "statusHUDTitle")->text(),
             QStringLiteral("Failed"));
}

// The generated main creates the QApplication that widgets need before any test runs. The moc
// output is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestToastViews)
#include "tst_toastviews.moc"
