/*
 * Drives a Runner's overview page and its controller against the guest simulator, and checks both
 * what the page shows and which requests reached the guest. Most tests let Fixture::create() make
 * a Runner and list it in the model, then build a controller and a shown page; showing the page
 * starts the status polls. The polls sleep on the fixture's manual clock, so a test waits until a
 * sleep is pending and then advances the clock. Faults added to the simulator produce the error
 * paths. Two tests use a summary made by hand instead, and the last one drags a divider without
 * any guest.
 */
#include "DetailFixture.h"

#include "account-ui/views/PublicEndpointView.h"
#include "widgets/SymbolView.h"
#include "widgets/ViewStyle.h"
#include "runner-detail/views/OverviewTab.h"
#include "widgets/ResizableDivider.h"
#include "runner-detail/views/StatCard.h"
#include "runners/RollupPresentation.h"
#include "runners/views/SharedVolumeApprovalCardView.h"
#include "runners/views/SharedVolumeApprovalSection.h"

#include "support/FindChild.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace std::chrono_literals;
using detailtest::Fixture;

namespace {

// For widgets that the test expects to be there: callers use the result without a null check.
// visibleText() is the one for labels that may not exist yet.
QLabel* label(QWidget& page, const char* name)
{
    return testsupport::child<QLabel>(page, name);
}

QPushButton* button(QWidget& page, const char* name)
{
    return testsupport::child<QPushButton>(page, name);
}

// A missing card gives a text that equals no expected value, so a comparison fails with a readable
// message and not with a crash.
QString cardValue(const OverviewTab& tab, const QString& key)
{
    for (const StatCard* card : tab.statCards())
        if (card->key() == key)
            return card->value();
    return QStringLiteral("<no card>");
}

// Looks the label up again on each call, so QTRY_VERIFY can repeat it while the page is still
// making or replacing the label.
bool visibleText(QWidget& page, const char* name, const QString& text)
{
    // A label the page has not made yet is not on show.
    const auto* found = page.findChild<QLabel*>(QString::fromLatin1(name));
    return found && found->isVisible() && found->text() == text;
}

VelmoraLink shopLink(const QString& publicURL = QStringLiteral("https://shop.example.net"))
{
    VelmoraLink link;
    link.projectName = QStringLiteral("shop");
    link.publicURL = publicURL;
    link.address = QStringLiteral("10.8.0.2");
    link.connectionApplied = true;
    return link;
}

} // namespace

// Tests declare their Fixture before the controllers and pages built on it. Locals are destroyed
// in reverse order, so the model, sleeper and desktop outlive the objects that use them.
class TestBucketDetail final : public QObject {
    Q_OBJECT
private slots:
    void stateAndActions_data();
    void stateAndActions();
    void publicAddress_data();
    void publicAddress();
    void pollCadenceAndUnchangedAnswers();
    void failedStatusShowsLoading();
    void lifecycleAgainstTheGuest();
    void deleteAsksFirst();
    void failedDeleteKeepsThePage();
    void startErrorFollowsTheModel();
    void reservedPortsFromTheConfiguration();
    void approvalCardOfASharedVolume();
    void sourceFolderSync();
    void dividerDrag();
};

// The rows encode these rules: start is off only while running, stop is off only when stopped, and
// restart is on only for running and degraded.
void TestBucketDetail::stateAndActions_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<bool>("restart");
    QTest::newRow("running") << "running"
                             << "running"
                             << "circle.fill" << false << true << true;
    QTest::newRow("degraded") << "degraded"
                              << "degraded"
                              << "exclamationmark.triangle.fill" << true << true << true;
    QTest::newRow("stopped") << "stopped"
                             << "stopped"
                             << "circle.fill" << true << false << false;
    QTest::newRow("failed") << "failed"
                            << "failed"
                            << "xmark.octagon.fill" << true << true << false;
    QTest::newRow("starting") << "starting"
                              << "starting"
                              << "clock.fill" << true << true << false;
    // "paused" stands for a state text without a presentation of its own: the page shows "unknown"
    // but still offers start and stop.
    QTest::newRow("paused") << "paused"
                            << "unknown"
                            << "questionmark.circle.fill" << true << true << false;
}

void TestBucketDetail::stateAndActions()
{
    QFETCH(QString, state);
    QFETCH(QString, word);
    QFETCH(QString, symbol);
    QFETCH(bool, start);
    QFETCH(bool, stop);
    QFETCH(bool, restart);
    Fixture f;
    BucketSummary bucket;
    // The summary is made by hand and the simulator has no such Runner, which works because this
    // page stays hidden and sends no request.
    bucket.id = QStringLiteral("b-1");
    bucket.name = QStringLiteral("Shop");
    bucket.state = state;
    // Not shown: nothing asks the guest.
    BucketDetail page(f.controller(bucket), &f.desktop);
    QCOMPARE(label(page, "runnerName")->text(), QStringLiteral("Shop"));
    QCOMPARE(label(page, "stateText")->text(), word);
    auto* stateSymbol = page.findChild<SymbolView*>(QStringLiteral("stateSymbol"));
    QCOMPARE(stateSymbol->symbol(), symbol);
    // The expected colour comes from the same presentation functions, so this checks that the
    // symbol's tint belongs to the state and does not fix a certain colour.
    const RollupState rollup = RollupPresentation::fromStateText(state);
    QCOMPARE(stateSymbol->color(),
             ViewStyle::tintColor(RollupPresentation::tint(rollup), page.palette()));
    QCOMPARE(button(page, "startButton")->isEnabled(), start);
    QCOMPARE(button(page, "stopButton")->isEnabled(), stop);
    QCOMPARE(button(page, "restartButton")->isEnabled(), restart);
    QVERIFY(button(page, "deleteButton")->isEnabled());
    QCOMPARE(f.sim.requests().size(), 0);
}

void TestBucketDetail::publicAddress_data()
{
    QTest::addColumn<bool>("green");
    QTest::addColumn<QString>("publicURL"); // empty: no link
    QTest::addColumn<QList<qint64>>("ports");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    // The kinds travel as int, so the enum needs no meta-type registration to be a test column.
    const auto ready = int(PublicEndpointState::Kind::ready);
    const auto starting = int(PublicEndpointState::Kind::starting);
    const auto disconnected = int(PublicEndpointState::Kind::disconnected);
    const QString shop = QStringLiteral("https://shop.example.net");
    QTest::newRow("green with a link")
        << true << shop << QList<qint64>{8080} << ready << "https://8080-shop.example.net" << true;
    // Port 6000 adds no prefix, and the second port, 6001, does not appear in the address.
    QTest::newRow("port 6000 is the link itself")
        << true << shop << QList<qint64>{6000, 6001} << ready << "https://shop.example.net" << true;
    // The link and the port are both there, yet an account that is not green makes the address
    // disconnected.
    QTest::newRow("not green, with a link")
        << false << shop << QList<qint64>{8080} << disconnected << QString() << false;
    // A green account that lacks either the ports or the link counts as starting, not as
    // disconnected. This row and the next take away one each.
    QTest::newRow("green without ports")
        << true << shop << QList<qint64>{} << starting << QString() << false;
    QTest::newRow("green without a link")
        << true << QString() << QList<qint64>{8080} << starting << QString() << false;
    // An address the account service sent that is no web address stays plain text.
    QTest::newRow("not a web address")
        << true << QStringLiteral("ftp://shop.example.net") << QList<qint64>{8080} << ready
        << "ftp://8080-shop.example.net" << false;
}

void TestBucketDetail::publicAddress()
{
    QFETCH(bool, green);
    QFETCH(QString, publicURL);
    QFETCH(QList<qint64>, ports);
    QFETCH(int, kind);
    QFETCH(QString, address);
    QFETCH(bool, opens);
    Fixture f;
    // The account is set up before the page exists, so the first checks below cover the state the
    // page is built with and not a later update.
    f.account.setGreen(green);
    if (!publicURL.isEmpty())
        f.account.setLink(shopLink(publicURL));
    BucketSummary bucket;
    bucket.id = QStringLiteral("b-1");
    bucket.name = QStringLiteral("Shop");
    bucket.state = QStringLiteral("running");
    bucket.ports = ports;
    BucketDetail page(f.controller(bucket), &f.desktop);
    page.resize(700, 500);
    auto* endpoint = page.findChild<PublicEndpointView*>();
    QCOMPARE(int(endpoint->state().kind()), kind);
    QCOMPARE(endpoint->state().url(), address);
    if (kind == int(PublicEndpointState::Kind::starting))
        QCOMPARE(endpoint->text(), PublicEndpointState::starting().message());
    if (kind == int(PublicEndpointState::Kind::disconnected))
        QCOMPARE(endpoint->text(), PublicEndpointState::disconnected().message());
    QCOMPARE(endpoint->isLink(), opens);
    // The signal is emitted by hand in place of a real click. If the endpoint has no link label,
    // nothing is emitted and the list of opened addresses must stay empty.
    page.show();
    if (auto* link = endpoint->findChild<QLabel*>(QStringLiteral("publicEndpointLink")))
        emit link->linkActivated(address);
    QCOMPARE(f.desktop.openedUrls,
             opens ? QList<QUrl>{QUrl(address)} : QList<QUrl>{}); // only http and https

    // The account going away redraws the address at once.
    f.account.setGreen(false);
    // Compared without waiting, so the redraw has to happen inside setGreen(). In the row that was
    // never green the state is simply still disconnected.
    QCOMPARE(endpoint->state(), PublicEndpointState::disconnected());
}

void TestBucketDetail::pollCadenceAndUnchangedAnswers()
{
    Fixture f;
    QVERIFY(f.listening);
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::stopped);
    auto controller = f.controller(blog);
    // The spy is attached before the page is shown, so the notification for the very first answer
    // is counted too.
    QSignalSpy statusChanges(controller.get(), &BucketDetailController::statusChanged);
    const QString status = Fixture::statusPath(blog.id);

    // Nothing is asked before the page is on screen.
    auto page = f.page(controller);
    QTRY_COMPARE(f.requests("GET", status), 1);
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    // One request and one recorded sleep show that the first poll went out without a delay and
    // that the pause follows its answer.
    QCOMPARE(f.sleeper.requests(), (std::vector<std::chrono::milliseconds>{2000ms}));
    QCOMPARE(statusChanges.count(), 1);
    OverviewTab& tab = *page->overview();
    QCOMPARE(tab.instanceRows().size(), 1);
    // A QPointer turns null when its widget is deleted, which lets the checks below tell a row
    // that was kept from one that was rebuilt.
    const QPointer<QWidget> row = tab.instanceRows().first();
    QCOMPARE(row->findChild<QLabel*>(QStringLiteral("instanceStateText"))->text(),
             QStringLiteral("stopped"));

    // The next request waits the whole 2 seconds after the answer.
    f.sleeper.advance(1999ms);
    // That nothing happens cannot be waited for with QTRY, so the event loop runs for 30 real
    // milliseconds in which a request sent too early would show up.
    QTest::qWait(30);
    QCOMPARE(f.requests("GET", status), 1);
    // 1999 ms and 1 ms complete the 2000 ms, and only now may the second request go out.
    f.sleeper.advance(1ms);
    QTRY_COMPARE(f.requests("GET", status), 2);
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    // The same answer: no notification, the same row widget.
    QCOMPARE(statusChanges.count(), 1);
    QVERIFY(row);
    QCOMPARE(tab.instanceRows().first(), row.data());

    // A changed answer is drawn.
    testsupport::waitFor(f.client->start(QStringLiteral("local"), blog.id, std::nullopt));
    // The start above went straight through the client, past the controller and the model, so the
    // page can learn of it only from this poll.
    f.sleeper.advance(2000ms);
    QTRY_COMPARE(statusChanges.count(), 2);
    QTRY_VERIFY(!row);
    QCOMPARE(
        tab.instanceRows().first()->findChild<QLabel*>(QStringLiteral("instanceStateText"))->text(),
        QStringLiteral("running"));

    // Hidden: the loop ends. Shown again: it asks at once.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    // Later counts are relative to this one. The loop is asleep here, so no request is under way
    // that could still raise it.
    const int before = f.requests("GET", status);
    page->hide();
    // The pending sleep must disappear without the clock moving: hiding cancels it and does not
    // wait for it to run out.
    QTRY_COMPARE(f.sleeper.pendingCount(), 0);
    QVERIFY(!controller->isPolling());
    // Ten seconds would cover five polls if the loop were still alive.
    f.sleeper.advance(10s);
    QTest::qWait(30);
    QCOMPARE(f.requests("GET", status), before);
    page->show();
    // The clock is not advanced here, so this request can only come from showing the page.
    QTRY_COMPARE(f.requests("GET", status), before + 1);

    // The page goes while the controller lives on: no more requests.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    // The test still holds the controller through its shared pointer, so it is the end of the page
    // that must stop the polling.
    page.reset();
    QTRY_COMPARE(f.sleeper.pendingCount(), 0);
    f.sleeper.advance(10s);
    QTest::qWait(30);
    QCOMPARE(f.requests("GET", status), before + 1);
    QVERIFY(!controller->isPolling());
}

void TestBucketDetail::failedStatusShowsLoading()
{
    Fixture f;
    // A running Runner is started for real by create(), which gives the status a port and an
    // uptime to show.
    const BucketSummary api =
        f.create(QStringLiteral("Api"), QStringLiteral("nodejs"), RollupState::running);
    auto controller = f.controller(api);
    auto page = f.page(controller);
    OverviewTab& tab = *page->overview();
    QTRY_VERIFY(controller->status().has_value());
    QVERIFY(!label(*page, "loadingStatus")->isVisible());
    QVERIFY(label(*page, "instancesHeading")->isVisible());
    QCOMPARE(cardValue(tab, QStringLiteral("State")), QStringLiteral("running"));
    QCOMPARE(cardValue(tab, QStringLiteral("Port")), QString::number(api.ports.first()));
    QVERIFY(cardValue(tab, QStringLiteral("Uptime")) != QStringLiteral("—"));

    // A failed request: no status, the loading text and empty cards; polling goes on.
    guestsim::GuestSimulator::Fault fault;
    fault.method = "GET";
    fault.path = Fixture::statusPath(api.id);
    fault.status = 500;
    fault.body = R"({"error":"status unavailable"})";
    f.sim.addFault(fault);
    // The first answer has already arrived and the loop is asleep, so the next poll is the one
    // that meets the fault.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    f.sleeper.advance(2s);
    // The earlier good status is dropped, not kept, so the page cannot go on showing old figures
    // as current.
    QTRY_VERIFY(!controller->status());
    QVERIFY(visibleText(*page, "loadingStatus", QStringLiteral("Loading status…")));
    QVERIFY(!label(*page, "instancesHeading")->isVisible());
    QCOMPARE(cardValue(tab, QStringLiteral("Uptime")), QStringLiteral("—"));
    QCOMPARE(cardValue(tab, QStringLiteral("Restarts")), QStringLiteral("0"));
    // The text in the "error" field of the guest's answer is what the model records.
    QCOMPARE(f.model->lastError(), std::optional(QStringLiteral("status unavailable")));
    // A new pending sleep after the failure shows that the loop goes on.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
}

void TestBucketDetail::lifecycleAgainstTheGuest()
{
    Fixture f;
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::stopped);
    auto controller = f.controller(blog);
    auto page = f.page(controller);
    QPushButton* start = button(*page, "startButton");
    QPushButton* stop = button(*page, "stopButton");
    QPushButton* restart = button(*page, "restartButton");
    QCOMPARE(label(*page, "stateText")->text(), QStringLiteral("stopped"));

    // Each press reaches the guest; the refreshed list redraws the page.
    start->click();
    QTRY_COMPARE(label(*page, "stateText")->text(), QStringLiteral("running"));
    // The label shows what the page believes; the simulator's state shows that the guest really
    // started the Runner.
    QCOMPARE(f.sim.runnerState(blog.id), std::optional(QStringLiteral("running")));
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled() && restart->isEnabled());
    QCOMPARE(f.requests("POST", Fixture::runnerPath(blog.id, QStringLiteral("start"))), 1);

    restart->click();
    // The state is "running" before and after a restart, so the request count is what proves that
    // the press arrived.
    QTRY_COMPARE(f.requests("POST", Fixture::runnerPath(blog.id, QStringLiteral("restart"))), 1);
    QTRY_COMPARE(f.sim.runnerState(blog.id), std::optional(QStringLiteral("running")));
    // The overview shows the restart once the next poll answers.
    QTRY_COMPARE(f.sleeper.pendingCount(), 1);
    // The restart count is part of the polled status, not of the Runner list, so the card changes
    // only after the clock has moved.
    f.sleeper.advance(2s);
    QTRY_COMPARE(cardValue(*page->overview(), QStringLiteral("Restarts")), QStringLiteral("1"));

    stop->click();
    QTRY_COMPARE(label(*page, "stateText")->text(), QStringLiteral("stopped"));
    QCOMPARE(f.sim.runnerState(blog.id), std::optional(QStringLiteral("stopped")));
    QVERIFY(start->isEnabled() && !stop->isEnabled() && !restart->isEnabled());
}

void TestBucketDetail::deleteAsksFirst()
{
    Fixture f;
    // The name contains markup on purpose. The dialog must show it letter for letter, which the
    // check for the plain text format below secures.
    const BucketSummary blog =
        f.create(QStringLiteral("Blog <b>"), QStringLiteral("static"), RollupState::running);
    auto controller = f.controller(blog);
    auto page = f.page(controller);

    // Cancel: nothing happens.
    button(*page, "deleteButton")->click();
    QMessageBox* dialog = page->deleteConfirmation();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(controller->showDeleteConfirmation());
    QCOMPARE(dialog->text(), QStringLiteral("Delete “Blog <b>”?"));
    QCOMPARE(dialog->textFormat(), Qt::PlainText);
    QCOMPARE(dialog->informativeText(),
             QStringLiteral("This stops the Runner and permanently removes it and its files "
                            "from this computer. This can't be undone."));
    dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
    // The page forgets the dialog once it has closed, so the old pointer must not be used again;
    // the second attempt fetches a new one.
    QTRY_VERIFY(!page->deleteConfirmation());
    QVERIFY(!controller->showDeleteConfirmation());
    // Leaves time for a delete request sent by mistake to reach the simulator before the count is
    // checked.
    QTest::qWait(30);
    QCOMPARE(f.requests("DELETE", Fixture::runnerPath(blog.id)), 0);
    QCOMPARE(f.deletedCalls, 0);

    // Confirmed: the guest deletes the Runner and the page reports it once.
    button(*page, "deleteButton")->click();
    dialog = page->deleteConfirmation();
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("deleteRunnerButton"))->click();
    // The page reports the deletion through the fixture's callback. The Runner must be gone from
    // the guest by then, as the next check does not wait.
    QTRY_COMPARE(f.deletedCalls, 1);
    QVERIFY(!f.sim.runnerIds().contains(blog.id));
    QCOMPARE(f.requests("DELETE", Fixture::runnerPath(blog.id)), 1);
    QVERIFY(!label(*page, "deleteError")->isVisible());
}

void TestBucketDetail::failedDeleteKeepsThePage()
{
    Fixture f;
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::running);
    auto controller = f.controller(blog);
    auto page = f.page(controller);
    guestsim::GuestSimulator::Fault fault;
    fault.method = "DELETE";
    fault.path = Fixture::runnerPath(blog.id);
    fault.status = 500;
    fault.body = R"({"error":"Runner is busy"})";
    // Only the first delete fails, so the second attempt below reaches the guest.
    fault.times = 1;
    f.sim.addFault(fault);

    button(*page, "deleteButton")->click();
    // The dialog is used right after the click without a wait, so the page has to open it within
    // the click itself.
    page->deleteConfirmation()
        ->findChild<QPushButton*>(QStringLiteral("deleteRunnerButton"))
        ->click();
    QTRY_VERIFY(visibleText(*page, "deleteError", QStringLiteral("Runner is busy")));
    // After a failure the callback must not run, as the Runner still exists; the dialog closes and
    // the error stands on the page instead.
    QCOMPARE(f.deletedCalls, 0);
    QVERIFY(f.sim.runnerIds().contains(blog.id));
    QVERIFY(!page->deleteConfirmation());

    // The next attempt clears the message and succeeds.
    button(*page, "deleteButton")->click();
    page->deleteConfirmation()
        ->findChild<QPushButton*>(QStringLiteral("deleteRunnerButton"))
        ->click();
    QTRY_COMPARE(f.deletedCalls, 1);
    QVERIFY(!label(*page, "deleteError")->isVisible());
}

void TestBucketDetail::startErrorFollowsTheModel()
{
    Fixture f;
    // create() forces the failed state in the simulator. The start button is enabled in that
    // state, so the press below goes through.
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::failed);
    auto controller = f.controller(blog);
    auto page = f.page(controller);
    QVERIFY(!label(*page, "startError")->isVisible());
    guestsim::GuestSimulator::Fault fault;
    fault.method = "POST";
    fault.path = Fixture::runnerPath(blog.id, QStringLiteral("start"));
    fault.status = 500;
    fault.body = R"({"error":"Port 8080 is already in use"})";
    // One failure only: the second press has to succeed so that the message can go.
    fault.times = 1;
    f.sim.addFault(fault);

    button(*page, "startButton")->click();
    QTRY_VERIFY(visibleText(*page, "startError", QStringLiteral("Port 8080 is already in use")));
    // It stays while the model keeps it, and goes with a start that records no error.
    testsupport::waitFor(f.model->refresh());
    // Reading the list again succeeds, but that alone must not clear the error of a failed start.
    QVERIFY(label(*page, "startError")->isVisible());
    button(*page, "startButton")->click();
    QTRY_VERIFY(!label(*page, "startError")->isVisible());
    QTRY_COMPARE(label(*page, "stateText")->text(), QStringLiteral("running"));
}

void TestBucketDetail::reservedPortsFromTheConfiguration()
{
    Fixture f;
    // Two Runners get the same configuration file. One page has to read it, while the other
    // already has ports in the model and must leave it alone.
    const BucketSummary game =
        f.create(QStringLiteral("Game"), QStringLiteral("nodejs"), RollupState::running);
    const BucketSummary cached =
        f.create(QStringLiteral("Cached"), QStringLiteral("nodejs"), RollupState::running);
    const QByteArray config = R"({"type":"nodejs","version":"1.0.0","reservedPorts":[
        {"port":25565,"protocolName":"tcp","containerPort":25565,"publicIp":"203.0.113.7"},
        {"port":40001,"protocolName":"udp","containerPort":9000,"label":"Voice"}]})";
    // The ".tovel" folder must exist already, since opening a file does not create it. The file is
    // replaced as a whole, and leaving the loop body closes it, which writes it out.
    for (const QString& id : {game.id, cached.id}) {
        QFile file(f.data.path() + u"/buckets/" + id + u"/.tovel/config.json");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config);
    }

    // Nothing cached: both ports are read and drawn.
    auto controller = f.controller(game);
    auto page = f.page(controller);
    // The ports read from the file land in the model under the Runner's id, and the page draws its
    // block from there.
    QTRY_COMPARE(f.model->reservedPortsByBucket().value(game.id).size(), 2);
    // A block added to a shown page is shown from the event loop.
    QTRY_VERIFY(page->overview()->tcpAccess() && page->overview()->tcpAccess()->isVisible());
    QWidget* block = page->overview()->tcpAccess();
    const QList<QWidget*> rows = block->findChildren<QWidget*>(QStringLiteral("reservedPort"));
    QCOMPARE(rows.size(), 2);
    // The public address and the port are joined by a colon, and the rows keep the order of the
    // file.
    QCOMPARE(rows[0]->findChild<QLabel*>(QStringLiteral("reservedPortAddress"))->text(),
             QStringLiteral("203.0.113.7:25565"));
    // The symbol depends on the protocol: this one is for tcp, and the udp row below has another.
    QCOMPARE(rows[0]->findChild<SymbolView*>()->symbol(), QStringLiteral("arrow.left.arrow.right"));
    // No public address: the symbol and label only.
    QVERIFY(!rows[1]->findChild<QLabel*>(QStringLiteral("reservedPortAddress")));
    QCOMPARE(rows[1]->findChild<SymbolView*>()->symbol(), QStringLiteral("arrow.triangle.swap"));
    QVERIFY(rows[1]->findChild<QWidget*>(QStringLiteral("reservedPortLabel")));
    QCOMPARE(block->findChild<QLabel*>(QStringLiteral("tcpAccessNote"))->text(),
             QStringLiteral("Use this address in any compatible client — mongosh, redis-cli, "
                            "Minecraft, etc."));

    // Ports already cached: the file is not read.
    const QList<RunnerReservedPort> known{
        {30000, QStringLiteral("tcp"), 80, QStringLiteral("198.51.100.1"), std::nullopt}};
    // Port 30000 is not in the file. If the page did read the file, the list would change to 25565
    // and 40001 and the comparison below would fail.
    f.model->setReservedPorts(known, cached.id);
    auto other = f.controller(cached);
    auto second = f.page(other);
    // (The configuration is read right after the shared-volume review arrives.)
    QTRY_VERIFY(f.model->sharedVolumeReviews().contains(cached.id));
    // The review has arrived, so a read that follows it gets 30 ms to happen before the list is
    // compared.
    QTest::qWait(30);
    QCOMPARE(f.model->reservedPortsByBucket().value(cached.id), known);

    // An empty list drops the block.
    f.model->setReservedPorts({}, game.id);
    // Checked without waiting: the block must be gone when setReservedPorts() returns, unlike a
    // new block, which needs the event loop to become visible.
    QVERIFY(!page->overview()->tcpAccess());
}

void TestBucketDetail::approvalCardOfASharedVolume()
{
    Fixture f;
    const BucketSummary app =
        f.create(QStringLiteral("Media"), QStringLiteral("docker"), RollupState::stopped);
    QFile compose(f.data.path() + u"/buckets/" + app.id + u"/docker-compose.yml");
    // Replaces the compose file that create() wrote, which has no volumes, with one that mounts
    // "shared-media".
    QVERIFY(compose.open(QIODevice::WriteOnly | QIODevice::Truncate));
    compose.write("services:\n  web:\n    image: nginx\n    volumes:\n"
                  "      - shared-media:/srv/media\n");
    // The file object lives until the end of the test and buffers its writes, so it has to be
    // closed before the simulator can read the whole text.
    compose.close();

    // Showing the page loads the Runner's review; its pending request gets the card.
    auto page = f.page(f.controller(app));
    // The section is part of the page from the start; only its card has to wait for the review.
    auto* section = page->findChild<SharedVolumeApprovalSection*>();
    QVERIFY(section);
    QTRY_VERIFY(section->card() && section->card()->isVisible());
}

void TestBucketDetail::sourceFolderSync()
{
    Fixture f;
    const BucketSummary blog =
        f.create(QStringLiteral("Blog"), QStringLiteral("static"), RollupState::running);
    auto controller = f.controller(blog);
    QVERIFY(controller->showsSourcePanel());
    QSignalSpy changes(controller.get(), &BucketDetailController::vibeSyncChanged);

    // Without a folder the model says why, marked as a failure.
    controller->syncVibeSource();
    // The message is checked only after syncing has ended, because the running sync has a message
    // of its own.
    QTRY_VERIFY(!controller->vibeSyncing());
    QCOMPARE(controller->vibeSyncMessage(), std::optional(AppModel::noVibeSourceText));
    QVERIFY(controller->vibeSyncFailed() && !controller->vibeSyncSucceeded());

    // A chosen folder of one item is copied in and the Runner restarted.
    QTemporaryDir source;
    QFile index(source.path() + QStringLiteral("/index.html"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("<h1>hello</h1>");
    // Without this the text could still sit in the buffer when the folder is copied.
    index.close();
    // Choosing a folder also clears the failure of the earlier attempt and replaces its message.
    controller->chooseVibeSource(source.path());
    QCOMPARE(controller->vibeSourceURL(), std::optional(source.path()));
    QCOMPARE(controller->vibeSyncMessage(), BucketDetailController::sourceConnectedText);
    QVERIFY(!controller->vibeSyncFailed());
    // Drops the notifications so far, so that the count below covers this one sync.
    changes.clear();
    controller->syncVibeSource();
    // Checked without waiting: the running state has to be set before syncVibeSource() returns,
    // and this is also what makes the second press do nothing.
    QCOMPARE(controller->vibeSyncMessage(), std::optional(BucketDetailController::syncRunningText));
    QVERIFY(controller->vibeSyncing());
    controller->syncVibeSource(); // a second press while one runs does nothing
    // Copying and restarting are real work here, so the wait is longer than the 5 seconds QTRY
    // allows by default.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->vibeSyncing(), 10000);
    // A count of two also shows that the second press sent no notification.
    QCOMPARE(changes.count(), 2); // running, then the outcome
    QCOMPARE(controller->vibeSyncMessage(),
             std::optional(QStringLiteral("Synced 1 top-level item and restarted.")));
    QVERIFY(controller->vibeSyncSucceeded());
    // Zero takes the plural; only a single item is written as "item".
    QCOMPARE(BucketDetailController::syncedText(0),
             QStringLiteral("Synced 0 top-level items and restarted."));

    // Docker Runners and Runners without a type have no panel.
    BucketSummary docker = blog;
    // The type only begins with "docker", so the rule has to cover more than the plain word.
    docker.type = QStringLiteral("docker-compose");
    QVERIFY(!f.controller(docker)->showsSourcePanel());
    docker.type.reset();
    QVERIFY(!f.controller(docker)->showsSourcePanel());
}

void TestBucketDetail::dividerDrag()
{
    QWidget column;
    // Starts at a width of 320 with the bounds 200 and 500. The column is the parent and deletes
    // the divider.
    auto* divider = new ResizableDivider(320, 200, 500, &column);
    column.resize(600, 200);
    column.show();
    QSignalSpy widths(divider, &ResizableDivider::widthChanged);
    const QPoint middle = divider->rect().center();

    // Right widens, left narrows; never below the lower bound.
    QTest::mousePress(divider, Qt::LeftButton, {}, middle);
    // The start width is set only while a drag is under way; the release below clears it again.
    QVERIFY(divider->dragStartWidth());
    // Widths follow the distance from the press: 320 + 40 = 360, and then 320 - 300 = 20, which is
    // raised to the lower bound of 200.
    QTest::mouseMove(divider, middle + QPoint(40, 0));
    QCOMPARE(divider->boundWidth(), 360.0);
    QTest::mouseMove(divider, middle - QPoint(300, 0));
    QCOMPARE(divider->boundWidth(), 200.0);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, middle - QPoint(300, 0));
    QVERIFY(!divider->dragStartWidth());
    // The signal carries the width after the bounds were applied, not the 20 that the mouse asked
    // for.
    QCOMPARE(widths.last().first().toDouble(), 200.0);

    // A second drag starts from where the first left the width.
    QTest::mousePress(divider, Qt::LeftButton, {}, middle);
    // 200 + 50 = 250, so the drag counts from the width left behind and not from the first 320.
    // The next move asks for 200 + 900 = 1100 and is held at 500.
    QTest::mouseMove(divider, middle + QPoint(50, 0));
    QCOMPARE(divider->boundWidth(), 250.0);
    QTest::mouseMove(divider, middle + QPoint(900, 0));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, middle + QPoint(900, 0));
    QCOMPARE(divider->boundWidth(), 500.0);

    // A width outside the range stays until the handle is dragged.
    divider->setBoundWidth(900);
    // Setting the width from code applies no bounds.
    QCOMPARE(divider->boundWidth(), 900.0);
    QTest::mousePress(divider, Qt::LeftButton, {}, middle);
    // The press alone, without a move, already brings 900 down to the upper bound.
    QCOMPARE(divider->boundWidth(), 500.0);
    QTest::mouseRelease(divider, Qt::LeftButton, {}, middle);
}

// Widgets need a full application object, which this macro creates before it runs the tests.
QTEST_MAIN(TestBucketDetail)
#include "tst_bucketdetail.moc"
