// The container shell of docker Runners, against the guest simulator: the per-Runner states,
// the output stream's lines, and the page connecting, typing, switching Runners and failing.
#include "../app/Screenshot.h"
#include "../guest-sim/SimFixture.h"

#include "console/views/DockerShellSessionStore.h"
#include "console/views/DockerShellView.h"
#include "console/views/OstrelTerminalView.h"
#include "runners/AppModel.h"
#include "support/FindChild.h"
#include "support/ListedRunner.h"
#include "support/SourceFolders.h"
#include "support/TestPaths.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using simtest::awaitTask;
using StreamLine = DockerShellView::StreamLine;
// QTest carries table columns and QFETCH values in QVariant, so StreamLine must be a declared
// metatype. The macro has to stand at global scope, ahead of the first addColumn<StreamLine>.
Q_DECLARE_METATYPE(DockerShellView::StreamLine)

namespace {

const QString kScope = QStringLiteral("local");
// Two services give a started Runner two containers. The tests count on that: they wait for two
// containers or menu entries before connecting, and take the second entry as the worker.
const QByteArray kCompose = "services:\n  web:\n    image: nginx\n  worker:\n    image: busybox\n";

// Members are built in the order they are declared at the end: the simulator, the source folders,
// the model that uses both, then the sessions. Destruction runs the other way. Pages belong to the
// tests and keep using model and sessions, so a test declares its page after the fixture.
struct ShellFixture {
    ShellFixture()
        : model(*sim.client, sourceFolders.dataFolder(sim.dataFolder()), sourceFolders.folders())
    {
        // Output streams must reach the simulator too. Only the port of the address is swapped;
        // scheme, host and path stay as the page built them. The port is copied into the lambda
        // when the fixture is built.
        sessions.setStreamAddress([port = sim.sim.port()](const QUrl& address) {
            QUrl local = address;
            local.setPort(port);
            return local;
        });
        awaitTask(sim.client->provisionDocker());
    }

    // Returns the new Runner's id. The compose file goes into the bucket's folder before the
    // start, so the guest can find its services there, and the refresh comes last so that bucket()
    // sees the Runner in its final state. With start false the Runner is listed but has no
    // containers.
    QString dockerRunner(const QString& name, bool start = true)
    {
        const CreateBucketResponse created = awaitTask(
            sim.client->createBucket(kScope, name, QStringLiteral("docker"), QStringLiteral("1")));
        QFile compose(sim.dataFolder() + QStringLiteral("/buckets/") + created.bucket.id +
                      QStringLiteral("/docker-compose.yml"));
        // A failed open and a short write both end the whole test program. QVERIFY is no choice
        // here, because its bare return does not fit a function that returns a QString.
        if (!compose.open(QIODevice::WriteOnly) || compose.write(kCompose) != kCompose.size())
            qFatal("cannot write the compose file");
        compose.close();
        if (start)
            awaitTask(sim.client->start(kScope, created.bucket.id, std::nullopt));
        awaitTask(model.refresh());
        return created.bucket.id;
    }

    // Looks only at what the model has already listed, so dockerRunner() must have refreshed it
    // first. qFatal does not return, which is why no value follows it.
    BucketSummary bucket(const QString& id) const
    {
        if (const std::optional<BucketSummary> listed = testsupport::listedRunner(model, id))
            return *listed;
        qFatal("no such Runner");
    }

    // The caller owns the page, while its session state stays in the fixture's store. Resetting
    // the pointer and calling this again therefore acts out leaving a Runner's page and coming
    // back. The page must be shown, since isVisible() on its child widgets is false as long as the
    // window is hidden.
    std::unique_ptr<DockerShellView> page(const QString& id)
    {
        auto view = std::make_unique<DockerShellView>(bucket(id), model, sessions);
        view->resize(720, 420);
        view->show();
        return view;
    }

    // The guest's requests whose path ends with `suffix`, in arrival order.
    QList<guestsim::GuestSimulator::RecordedRequest> requests(const QString& suffix) const
    {
        QList<guestsim::GuestSimulator::RecordedRequest> found;
        for (const auto& request : sim.sim.requests()) {
            if (request.path.endsWith(suffix))
                found.append(request);
        }
        return found;
    }

    simtest::SimFixture sim;
    testsupport::SourceFolders sourceFolders; // outlives the model
    AppModel model;
    DockerShellSessionStore sessions;
};

// Joins scrollback and screen, oldest row first. Scrollback has negative row numbers: with 3 rows
// of it and 24 on screen the loop runs from -3 to 23. Each row ends in a line feed, so text
// wrapped over two rows is not found by contains().
QString screenText(const DockerShellView& page)
{
    TerminalView* terminal = page.terminalView()->terminal();
    QString text;
    for (int row = -terminal->emulator().scrollbackCount(); row < terminal->rows(); ++row)
        text += terminal->lineText(row) + u'\n';
    return text;
}

QString statusOf(const DockerShellView& page)
{
    return testsupport::child<QLabel>(page, "shellStatus")->text();
}

QPushButton* connectButton(const DockerShellView& page)
{
    return testsupport::child<QPushButton>(page, "connectButton");
}

// keyClicks presses and releases one key per character, so "abcd" reaches the page as four
// separate inputs, and later the guest as four writes.
void type(DockerShellView& page, const QString& text)
{
    QTest::keyClicks(page.terminalView()->terminal(), text);
}

} // namespace

// QTest runs the slots in the order they are declared and feeds parseStreamLine() from the rows of
// its _data slot. Tests that need the guest build a ShellFixture of their own, so no Runner or
// session carries over from one to the next.
class TestDockerShell final : public QObject {
    Q_OBJECT

private slots:
    void parseStreamLine_data();
    void parseStreamLine();
    void storeKeepsOneStatePerRunner();
    void typingEchoesAndEachRunnerKeepsItsTerminal();
    void reconnectClosesTheEarlierSession();
    void writesGoOneAtATimeInOrder();
    void writeFailureShowsAndLaterInputStillGoes();
    void sessionEndsWhenTheGuestClosesIt();
    void startFailureIsShown();
};

void TestDockerShell::parseStreamLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<StreamLine>("parsed");
    // Rows that expect output use this helper. A default StreamLine{} in the other rows stands for
    // a line that is to be ignored.
    const auto data = [](const QString& text) { return StreamLine{StreamLine::Kind::data, text}; };
    // The raw string holds the escapes as they travel in JSON; the expected text holds the real
    // characters: carriage return, line feed, ESC and a quotation mark.
    QTest::newRow("escapes") << QStringLiteral(R"(data: "a\r\n\u001b[1mb\"")")
                             << data(QStringLiteral("a\r\n\x1b[1mb\""));
    // An empty JSON string is still a data line, with no text. It must not be mistaken for an
    // ignored line.
    QTest::newRow("empty string") << QStringLiteral(R"(data: "")") << data(QString());
    QTest::newRow("bare word") << QStringLiteral("data: hello") << StreamLine{};
    QTest::newRow("number") << QStringLiteral("data: 12") << StreamLine{};
    QTest::newRow("object") << QStringLiteral(R"(data: {"a":1})") << StreamLine{};
    // The payload has to be exactly one JSON string. Two strings with a comma are ignored as a
    // whole; the first is not taken.
    QTest::newRow("two strings") << QStringLiteral(R"(data: "a","b")") << StreamLine{};
    // The blank after the colon is part of the prefix, so the same payload without it is ignored.
    QTest::newRow("no blank") << QStringLiteral(R"(data:"a")") << StreamLine{};
    QTest::newRow("close") << QStringLiteral("event: close")
                           << StreamLine{StreamLine::Kind::close, {}};
    // Close is recognised by how the line begins, so further characters after the word do not
    // matter.
    QTest::newRow("close and more")
        << QStringLiteral("event: closed now") << StreamLine{StreamLine::Kind::close, {}};
    QTest::newRow("other event") << QStringLiteral("event: ping") << StreamLine{};
    QTest::newRow("comment") << QStringLiteral(": keep-alive") << StreamLine{};
}

void TestDockerShell::parseStreamLine()
{
    QFETCH(QString, line);
    QFETCH(StreamLine, parsed);
    QCOMPARE(DockerShellView::parseStreamLine(line), parsed);
}

void TestDockerShell::storeKeepsOneStatePerRunner()
{
    DockerShellSessionStore store;
    // This reference is used again after "b" and "c" have been added, so the store must not move a
    // state once it has handed it out.
    DockerShellSessionState& a = store.session(QStringLiteral("a"));
    QCOMPARE(&store.session(QStringLiteral("a")), &a);
    QVERIFY(&store.session(QStringLiteral("b")) != &a);
    QVERIFY(a.host().view() != store.session(QStringLiteral("b")).host().view());

    // "a" and "c" get sessions, "b" has none. The argument of connectedSessionIds() names the
    // Runner to leave out, so asking for "c" yields just the pair of "a".
    a.setSessionId(QStringLiteral("s1"));
    store.session(QStringLiteral("c")).setSessionId(QStringLiteral("s3"));
    QCOMPARE(store.connectedSessionIds(QStringLiteral("c")),
             (QList<std::pair<QString, QString>>{{QStringLiteral("a"), QStringLiteral("s1")}}));

    // The test keeps its own share of the reader, so it can still look at the token after the
    // state has let go of it.
    auto reader = std::make_shared<DockerShellReader>();
    a.setSseTask(reader);
    a.setError(QStringLiteral("kept"));
    // Disconnecting cancels the reader, then drops it and the session id, but leaves the error, so
    // a message can outlast the connection it is about.
    store.markDisconnected(QStringLiteral("a"));
    QVERIFY(reader->token.isCancelled());
    QCOMPARE(a.sseTask(), nullptr);
    QCOMPARE(a.sessionId(), std::nullopt);
    QCOMPARE(a.error(), std::optional(QStringLiteral("kept")));
    store.markDisconnected(QStringLiteral("unknown"));
    // No Runner is left out this time. "a" has just lost its session and the unknown name added
    // none, which leaves the one of "c".
    QCOMPARE(store.connectedSessionIds(QString()).size(), 1);
}

void TestDockerShell::typingEchoesAndEachRunnerKeepsItsTerminal()
{
    ShellFixture f;
    QVERIFY(f.sim.listening);
    const QString a = f.dockerRunner(QStringLiteral("Alpha"));
    const QString b = f.dockerRunner(QStringLiteral("Beta"));

    auto pageA = f.page(a);
    auto* menu = pageA->findChild<QComboBox*>(QStringLiteral("containerMenu"));
    QTRY_COMPARE(menu->count(), 2);
    QVERIFY(menu->isVisible());
    const QString worker = a + QStringLiteral("-worker-1");
    // Setting the index from code does not emit activated(), which QComboBox keeps for the user's
    // choice. The test emits it by hand so that the page takes the selection over.
    menu->setCurrentIndex(1);
    emit menu->activated(1);
    QCOMPARE(f.sessions.session(a).selectedContainer(), worker);
    QCOMPARE(statusOf(*pageA), worker);
    QVERIFY(pageA->findChild<QLabel*>(QStringLiteral("shellHint"))->isVisible());

    QTest::mouseClick(connectButton(*pageA), Qt::LeftButton);
    QTRY_COMPARE(statusOf(*pageA), QStringLiteral("Connected"));
    QCOMPARE(connectButton(*pageA)->text(), QStringLiteral("Reconnect"));
    QVERIFY(!menu->isEnabled());
    // The greeting comes through the output stream and may follow the status change, so it needs a
    // wait of its own. It also names the container, which proves that the menu's choice was the
    // one used.
    QTRY_VERIFY(screenText(*pageA).contains(QStringLiteral("Connected to ") + worker));
    type(*pageA, QStringLiteral("ls -la"));
    QTest::keyClick(pageA->terminalView()->terminal(), Qt::Key_Return);
    QTRY_VERIFY(screenText(*pageA).contains(QStringLiteral("ls -la")));
    // Copied now, because the state loses its id as soon as B connects, while the stop request is
    // looked up by it afterwards.
    const QString sessionA = *f.sessions.session(a).sessionId();
    // The stream is read without the local API secret.
    QCOMPARE(f.requests(sessionA + QStringLiteral("/read")).size(), 1);
    QVERIFY(f.requests(sessionA + QStringLiteral("/read"))
                .first()
                .header("X-Tarnwick-Secret")
                .isEmpty());
    QVERIFY(apptest::saveScreenshot(*pageA, QStringLiteral("docker-shell-view")));

    // Connecting B disconnects A and stops its session on the guest.
    pageA.reset();
    auto pageB = f.page(b);
    QTRY_COMPARE(f.sessions.session(b).containers().size(), 2);
    QTest::mouseClick(connectButton(*pageB), Qt::LeftButton);
    // Checked without waiting: A's state is cleared within the click itself. The stop request
    // travels to the guest, so that check has to wait.
    QCOMPARE(f.sessions.session(a).sessionId(), std::nullopt);
    QTRY_COMPARE(statusOf(*pageB), QStringLiteral("Connected"));
    QTRY_COMPARE(f.requests(sessionA + QStringLiteral("/stop")).size(), 1);
    type(*pageB, QStringLiteral("pwd"));
    QTRY_VERIFY(screenText(*pageB).contains(QStringLiteral("pwd")));

    // A's terminal kept what it showed, and nothing of B's.
    pageB.reset();
    pageA = f.page(a);
    const QString shownA = screenText(*pageA);
    QVERIFY(shownA.contains(QStringLiteral("ls -la")));
    QVERIFY(!shownA.contains(QStringLiteral("pwd")));
    // A's state kept the chosen container, so the new page shows the worker again and not the
    // first entry.
    QCOMPARE(statusOf(*pageA), worker);
    QCOMPARE(connectButton(*pageA)->text(), QStringLiteral("Connect"));
    // Typing while disconnected sends nothing.
    const qsizetype writes = f.requests(QStringLiteral("/write")).size();
    type(*pageA, QStringLiteral("x"));
    QCOMPARE(f.requests(QStringLiteral("/write")).size(), writes);
}

void TestDockerShell::reconnectClosesTheEarlierSession()
{
    ShellFixture f;
    const QString a = f.dockerRunner(QStringLiteral("Alpha"));
    auto page = f.page(a);
    QTRY_COMPARE(f.sessions.session(a).containers().size(), 2);
    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    QTRY_COMPARE(statusOf(*page), QStringLiteral("Connected"));
    type(*page, QStringLiteral("old"));
    QTRY_VERIFY(screenText(*page).contains(QStringLiteral("old")));
    const QString first = *f.sessions.session(a).sessionId();

    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    // The id is empty for a while between the two sessions, so it is tested before it is read.
    // Waiting for a different id comes before waiting for the status, which could still read
    // "Connected" from the earlier session.
    QTRY_VERIFY(f.sessions.session(a).sessionId() && *f.sessions.session(a).sessionId() != first);
    QTRY_COMPARE(statusOf(*page), QStringLiteral("Connected"));
    QVERIFY(!screenText(*page).contains(QStringLiteral("old")));
    // Closing the earlier session on purpose must not show up as a failure.
    QCOMPARE(f.sessions.session(a).error(), std::nullopt);
    // The earlier session was stopped before the new one was asked for.
    const auto stops = f.requests(first + QStringLiteral("/stop"));
    const auto starts = f.requests(QStringLiteral("/shell/start"));
    QCOMPARE(stops.size(), 1);
    QCOMPARE(starts.size(), 2);
    // Request ids grow in order of arrival. The last start is the reconnect's, so the stop has to
    // carry the smaller id.
    QVERIFY(stops.first().id < starts.last().id);
    type(*page, QStringLiteral("new"));
    QTRY_VERIFY(screenText(*page).contains(QStringLiteral("new")));

    // The page of a connected Runner asks for no container list and keeps the same reader.
    const qsizetype listed = f.requests(QStringLiteral("/shell/containers")).size();
    // Holding the shared reader allows comparing identity after the page is rebuilt. A page that
    // opened a second stream would have put another reader in its place.
    const auto reader = f.sessions.session(a).sseTask();
    page.reset();
    page = f.page(a);
    QCOMPARE(statusOf(*page), QStringLiteral("Connected"));
    QVERIFY(screenText(*page).contains(QStringLiteral("new")));
    QCOMPARE(f.sessions.session(a).sseTask(), reader);
    QCOMPARE(f.requests(QStringLiteral("/shell/containers")).size(), listed);
}

void TestDockerShell::writesGoOneAtATimeInOrder()
{
    ShellFixture f;
    const QString a = f.dockerRunner(QStringLiteral("Alpha"));
    auto page = f.page(a);
    QTRY_COMPARE(f.sessions.session(a).containers().size(), 2);
    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    QTRY_COMPARE(statusOf(*page), QStringLiteral("Connected"));
    // The write path is built from a recorded request: chopping the 5 letters of "start" leaves
    // the path up to "/shell/", and the session id and "/write" follow.
    const QString start = f.requests(QStringLiteral("/shell/start")).first().path;
    const QString writePath =
        start.chopped(5) + *f.sessions.session(a).sessionId() + QStringLiteral("/write");
    // The guest holds the first write until the test lets it go.
    guestsim::GuestSimulator::Fault held;
    held.method = "POST";
    held.path = writePath;
    // The second passes on the simulator's own clock, which moves only when the test runs it. The
    // real wait of 300 ms below therefore cannot release the reply.
    held.delay = std::chrono::seconds(1);
    held.times = 1;
    f.sim.sim.addFault(held);
    type(*page, QStringLiteral("abcd"));
    // The guest records a request on arrival, so the held write already counts as one while its
    // reply is outstanding.
    QTRY_COMPARE(f.requests(QStringLiteral("/write")).size(), 1);
    QTest::qWait(300); // a second write would arrive now if one were sent
    QCOMPARE(f.requests(QStringLiteral("/write")).size(), 1);
    f.sim.clock.runAll();
    QTRY_COMPARE(f.requests(QStringLiteral("/write")).size(), 4);
    QStringList bodies;
    for (const auto& request : f.requests(QStringLiteral("/write")))
        bodies.append(QString::fromUtf8(request.body));
    // "b", "c" and "d" were all waiting together, yet each goes out as its own request; waiting
    // input is not merged.
    QCOMPARE(bodies,
             (QStringList{QStringLiteral(R"({"text":"a"})"), QStringLiteral(R"({"text":"b"})"),
                          QStringLiteral(R"({"text":"c"})"), QStringLiteral(R"({"text":"d"})")}));
    QTRY_VERIFY(screenText(*page).contains(QStringLiteral("abcd")));
}

void TestDockerShell::writeFailureShowsAndLaterInputStillGoes()
{
    ShellFixture f;
    const QString a = f.dockerRunner(QStringLiteral("Alpha"));
    auto page = f.page(a);
    QTRY_COMPARE(f.sessions.session(a).containers().size(), 2);
    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    QTRY_COMPARE(statusOf(*page), QStringLiteral("Connected"));
    const QString start = f.requests(QStringLiteral("/shell/start")).first().path;
    guestsim::GuestSimulator::Fault failing;
    failing.method = "POST";
    failing.path = start.chopped(5) + *f.sessions.session(a).sessionId() + QStringLiteral("/write");
    failing.status = 500;
    // Just one write fails. The next one to the same path reaches the shell, which is what the
    // second half of the test needs.
    failing.times = 1;
    f.sim.sim.addFault(failing);
    type(*page, QStringLiteral("x"));
    auto* error = page->findChild<QLabel*>(QStringLiteral("shellError"));
    QTRY_VERIFY(error->isVisible());
    QVERIFY(error->text().startsWith(QStringLiteral("Shell write failed: ")));
    // A failed write costs the input it carried, not the session.
    QCOMPARE(statusOf(*page), QStringLiteral("Connected"));
    type(*page, QStringLiteral("y"));
    QTRY_VERIFY(screenText(*page).contains(QStringLiteral("y")));
}

void TestDockerShell::sessionEndsWhenTheGuestClosesIt()
{
    ShellFixture f;
    const QString a = f.dockerRunner(QStringLiteral("Alpha"));
    auto page = f.page(a);
    QTRY_COMPARE(f.sessions.session(a).containers().size(), 2);
    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    QTRY_COMPARE(statusOf(*page), QStringLiteral("Connected"));
    type(*page, QStringLiteral("kept"));
    QTRY_VERIFY(screenText(*page).contains(QStringLiteral("kept")));
    // The session is stopped through the client, past the page, so the page can learn of it only
    // from its stream.
    awaitTask(f.sim.client->stopShell(kScope, a, *f.sessions.session(a).sessionId()));
    QTRY_COMPARE(connectButton(*page)->text(), QStringLiteral("Connect"));
    QCOMPARE(f.sessions.session(a).sseTask(), nullptr);
    // An end announced by the guest is a normal one: the reader goes and no error is set, while
    // the terminal keeps its text.
    QCOMPARE(f.sessions.session(a).error(), std::nullopt);
    QVERIFY(page->findChild<QLabel*>(QStringLiteral("shellHint"))->isVisible());
    QVERIFY(screenText(*page).contains(QStringLiteral("kept")));
}

void TestDockerShell::startFailureIsShown()
{
    ShellFixture f;
    // A Runner that does not run has no container: its id stands in, and the start fails.
    const QString a = f.dockerRunner(QStringLiteral("Alpha"), false);
    auto page = f.page(a);
    QTRY_COMPARE(statusOf(*page), a);
    QVERIFY(!page->findChild<QComboBox*>(QStringLiteral("containerMenu"))->isVisible());
    QTest::mouseClick(connectButton(*page), Qt::LeftButton);
    auto* error = page->findChild<QLabel*>(QStringLiteral("shellError"));
    QTRY_VERIFY(error->isVisible());
    // The guest's sentence, as the user reads it.
    QCOMPARE(error->text(),
             QStringLiteral("Couldn't open shell: The Runner has no running container"));
    // The starting flag must be cleared on failure as well, or the button would not be ready for
    // another try.
    QVERIFY(!f.sessions.session(a).starting());
    QCOMPARE(connectButton(*page)->text(), QStringLiteral("Connect"));
    QVERIFY(connectButton(*page)->isEnabled());
}

// The page is a widget, so this main function has to create a QApplication.
QTEST_MAIN(TestDockerShell)
#include "tst_dockershell.moc"
