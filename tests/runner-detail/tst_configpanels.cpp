// The configuration editor's Tests section and its endpoint, source-folder and sample blocks,
// over the real Runner model and an in-process guest simulator; screenshots go to
// <build>/screenshots/configpanels-*.png.

#include "../app/Screenshot.h"
#include "EditorFixture.h"

#include "compose-source/views/ComposeSourcePanels.h"
#include "account-ui/views/PublicEndpointView.h"
#include "runner-detail/views/VibeSourceSyncPanel.h"
#include "runner-detail/ConfigBlocksState.h"
#include "runner-detail/TestsState.h"
#include "runner-detail/views/ConfigBlocks.h"
#include "runner-detail/views/ConfigTab.h"
#include "runner-detail/views/ReservedPortsSection.h"
#include "runner-detail/views/TestCommandConfirmation.h"
#include "runner-detail/views/TestsSection.h"
#include "support/HttpServerDouble.h"

#include <QLabel>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>

using namespace std::chrono_literals;
using detailtest::EditorFixture;
using testsupport::HttpServerDouble;

namespace {

// Searches all descendants, not just direct children, by object name and type. Returns null when
// either fails to match, so a caller that dereferences the result straight away relies on the
// widget having been built.
template <typename T> T* child(QWidget& parent, const QString& name)
{
    return parent.findChild<T*>(name);
}

// Gives "<hidden>" both for a label that was never built and for one that is hidden, so a
// comparison with real text fails readably instead of crashing. isVisibleTo() looks at the chain
// up to `parent` alone, so the answer does not depend on `parent` being on screen.
QString labelText(QWidget& parent, const QString& name)
{
    QLabel* label = child<QLabel>(parent, name);
    return label && label->isVisibleTo(&parent) ? label->text() : QStringLiteral("<hidden>");
}

// GET `url` through a fresh network access; the body, or "<status>" for anything but 200.
QByteArray fetch(const QUrl& url)
{
    // Declared before the reply so that it is destroyed after it: the manager is the reply's
    // parent, and the unique_ptr must delete the reply first.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
    // Waiting runs the event loop, which a server living in this same process needs in order to
    // answer. A blocking wait here would end in "<timeout>".
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
        return "<timeout>";
    // When the connection fails there is no status attribute, toInt() gives 0 and the caller sees
    // "<0>".
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 200 ? reply->readAll() : "<" + QByteArray::number(status) + ">";
}

// Builds the loopback address from the Runner's first port. value(0) yields port 0 for an empty
// port list instead of asserting, so the resulting URL is unusable but the call itself is
// harmless.
QUrl runnerUrl(const BucketSummary& bucket, const QString& path = QStringLiteral("/"))
{
    return QUrl(u"http://127.0.0.1:" + QString::number(bucket.ports.value(0)) + path);
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for endpointProbesHealth from the
// slot with the `_data` suffix. Every test builds its own EditorFixture, so Runners, request
// counts and injected faults do not carry over, and first checks `listening`, because a failed
// QVERIFY leaves the test at once.
class TestConfigPanels final : public QObject {
    Q_OBJECT
private slots:
    void endpointProbesHealth_data();
    void endpointProbesHealth();
    void endpointWithoutAddress();
    void staticRunnerSyncedFromSourceFolder();
    void pastedPaths();
    void sampleContentCreatedAndServed();
    void nodeSampleReportsTheRestart();
    void testCommandRunsOnTheHost();
    void testCommandRowShowsOneLineAsWritten();
    void panelsInsideTheEditor();
};

// `answer` picks the kind of server: "runner" and "refused" are keywords, and anything else is
// read as the HTTP status to reply with. `text` and `ok` are the two halves of the expected
// HealthResult, and `text` is also what the label must show.
void TestConfigPanels::endpointProbesHealth_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::newRow("static Runner's health file") << "runner"
                                                 << "HTTP 200" << true;
    QTest::newRow("204") << "204"
                         << "HTTP 204" << true;
    QTest::newRow("404") << "404"
                         << "HTTP 404" << false;
    QTest::newRow("refused") << "refused"
                             << "unreachable" << false;
}

void TestConfigPanels::endpointProbesHealth()
{
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("site"), QStringLiteral("static"), RollupState::running);
    // Starts listening for the numeric rows alone; isListening() further down tells those rows
    // from the other two.
    HttpServerDouble server;
    testsupport::ClosedLoopbackPort closed;
    QString base;
    if (answer == u"runner") {
        // Written into the Runner's own folder under the fixture's data directory, so the running
        // static Runner serves it as /health. It is closed before the probe so that the content is
        // on disk.
        QFile health(f.data.path() + u"/buckets/" + bucket.id + u"/health");
        QVERIFY(health.open(QIODevice::WriteOnly));
        health.write("ok");
        health.close();
        base = runnerUrl(bucket).toString(); // ends with "/": one slash before "health"
    } else if (answer == u"refused") {
        base = closed.baseUrl().toString();
    } else {
        QVERIFY(server.listen());
        // Every path gets this status, so the path the probe really asked for has to be checked
        // from the recorded request afterwards.
        server.setDefaultResponse(HttpServerDouble::Response::withStatus(answer.toInt()));
        base = server.baseUrl().toString() + u"/";
    }
    ConfigEditorInputs inputs;
    inputs.publicURL = base;
    inputs.velmoraConnected = true;
    auto editor = f.editor(bucket, inputs);
    EndpointBlock block(*editor, &f.desktop);
    block.resize(420, 200);
    block.show();
    QCOMPARE(labelText(block, u"endpoint-port"_qs), QString::number(bucket.ports.first()));
    auto* probe = child<QPushButton>(block, u"endpoint-health"_qs);
    QVERIFY(probe && probe->isVisible());
    QCOMPARE(probe->text(), u"Test /health"_qs);
    // The probe is asynchronous. click() returns with the check started but no reply handled,
    // which is why the disabled button and the "Testing…" text can be checked here without a race.
    probe->click();
    QVERIFY(!probe->isEnabled());
    QVERIFY(probe->text().endsWith(u"Testing…"));
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    QTRY_VERIFY_WITH_TIMEOUT(!state.healthChecking(), 10'000);
    // The state and the label are compared separately: the first shows that the reply was judged
    // correctly, the second that the block followed the change.
    QCOMPARE(state.healthResult(), std::optional(HealthResult{ok, text}));
    QCOMPARE(labelText(block, u"endpoint-health-result"_qs), text);
    QVERIFY(probe->isEnabled());
    if (server.isListening()) {
        // Exactly one request also rules out a retry, or a second probe started by the same click.
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.lastRequest().method, QByteArray("GET"));
        // An address ending in "/" gets one slash before "health".
        QCOMPARE(server.lastRequest().path, u"/health"_qs);
    }
    if (answer == u"runner")
        QVERIFY(apptest::saveScreenshot(block, u"configpanels-endpoint"_qs));
}

void TestConfigPanels::endpointWithoutAddress()
{
    EditorFixture f;
    QVERIFY(f.listening);
    BucketSummary bucket =
        f.create(QStringLiteral("site"), QStringLiteral("python"), RollupState::stopped);
    // Changes this local copy, which is then handed to the editor, so the block sees a Runner with
    // no port and must show a dash instead of a number.
    bucket.ports.clear();
    ConfigEditorInputs inputs;
    inputs.velmoraConnected = true;
    auto editor = f.editor(bucket, inputs);
    EndpointBlock block(*editor, &f.desktop);
    block.show();
    QCOMPARE(labelText(block, u"endpoint-port"_qs), u"—"_qs);
    // The button exists but is hidden; the lookup is dereferenced without a check, so a block that
    // stopped building it would crash here.
    QVERIFY(!child<QPushButton>(block, u"endpoint-health"_qs)->isVisible());
    auto* endpoint = child<PublicEndpointView>(block, u"endpoint-address"_qs);
    // Connected but with no public URL yet counts as starting. Once `velmoraConnected` turns false
    // below, the same missing URL counts as disconnected.
    QCOMPARE(endpoint->state().kind(), PublicEndpointState::Kind::starting);
    inputs.velmoraConnected = false;
    // The block is not rebuilt: the new inputs must reach the existing view through the editor.
    editor->setInputs(inputs);
    QCOMPARE(endpoint->state().kind(), PublicEndpointState::Kind::disconnected);
    // No probe starts for an address that is not one.
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    state.testHealth(u"not a url"_qs);
    QVERIFY(!state.healthChecking());
    QVERIFY(!state.healthResult());
    // A python Runner has no source folder, and no sample content yet.
    SourceFolderBlock source(*editor);
    QVERIFY(source.isHidden());
    SampleContentBlock sample(*editor, &f.desktop);
    sample.show();
    QCOMPARE(labelText(sample, u"sample-unavailable"_qs),
             u"Test content for python is not available yet."_qs);
    QVERIFY(!child<QPushButton>(sample, u"sample-create"_qs)->isVisible());
    // With no type set there is no name to put in the sentence, so the wording falls back to "this
    // runtime".
    bucket.type.reset();
    editor->setBucket(bucket);
    QCOMPARE(labelText(sample, u"sample-unavailable"_qs),
             u"Test content for this runtime is not available yet."_qs);
}

void TestConfigPanels::staticRunnerSyncedFromSourceFolder()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("site"), QStringLiteral("static"), RollupState::running);
    // Created under the home folder because the path is pasted below in its "~/" form. The
    // directory is removed when `source` goes out of scope.
    QTemporaryDir source(QDir::homePath() + u"/site-XXXXXX");
    QFile page(source.filePath(u"index.html"_qs));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<h1>from the source folder</h1>");
    page.close();

    auto editor = f.editor(bucket);
    // In a column that scrolls, as the configuration page holds its blocks.
    QScrollArea column;
    column.setWidgetResizable(true);
    column.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Allocated on the heap because setWidget() hands ownership to the scroll area. `column` is
    // declared after `editor`, so the block is deleted while the editor it refers to still exists.
    auto* sourceBlock = new SourceFolderBlock(*editor);
    SourceFolderBlock& block = *sourceBlock;
    column.setWidget(sourceBlock);
    column.resize(420, 160);
    column.show();
    QVERIFY(block.isVisible());
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    // A pasted path in quotes, written from the home folder.
    const QString pasted = u"  \"~/" + QFileInfo(source.path()).fileName() + u"\"\n";
    // Normalising has to drop the surrounding spaces, the newline and the double quotes, then
    // expand the tilde: `  "~/site-Ab12Cd"` becomes the absolute path of site-Ab12Cd in the home
    // folder. Both the editor and the model must end up with that result.
    state.submitVibeSourcePath(pasted);
    QCOMPARE(editor->vibeSourceURL(), std::optional(source.path()));
    QCOMPARE(f.model->vibeSourceURL(bucket.id), std::optional(source.path()));
    QCOMPARE(
        state.vibeSyncMessage(),
        std::optional(u"Source folder connected. Sync when you want to update this Runner."_qs));

    state.syncVibeSource();
    QVERIFY(state.vibeSyncing());
    state.syncVibeSource(); // a second sync while one runs does nothing
    QTRY_VERIFY_WITH_TIMEOUT(!state.vibeSyncing(), 10'000);
    // One item, because index.html is the sole entry in the source folder. The single restart
    // request counted below also shows that the second syncVibeSource() call was dropped, not
    // queued.
    QCOMPARE(state.vibeSyncMessage(), std::optional(u"Synced 1 top-level item and restarted."_qs));
    QVERIFY(state.vibeSyncSucceeded());
    QCOMPARE(f.requests("POST", f.runnerPath(bucket.id, u"restart"_qs)), 1);
    // The restarted Runner serves the synced page.
    const BucketSummary after = f.refreshed(bucket.id);
    QCOMPARE(fetch(runnerUrl(after)), QByteArray("<h1>from the source folder</h1>"));
    QCOMPARE(block.panel()->inputs().statusMessage,
             std::optional(u"Synced 1 top-level item and restarted."_qs));
    QVERIFY(block.panel()->inputs().statusIsSuccess);
    QCOMPARE(block.panel()->inputs().sourceURL, std::optional(source.path()));
    QVERIFY(apptest::saveScreenshot(column, u"configpanels-source-folder"_qs));
}

void TestConfigPanels::pastedPaths()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("app"), QStringLiteral("nodejs"), RollupState::stopped);
    auto editor = f.editor(bucket);
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    QTemporaryDir folder;
    QFile file(folder.filePath(u"notes.txt"_qs));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    state.submitVibeSourcePath(u"  \n"_qs); // empty after normalising: ignored
    QVERIFY(!state.vibePathError());
    // The path exists but is a file, so it is refused with the path error and the editor keeps no
    // source folder.
    state.submitVibeSourcePath(file.fileName());
    QCOMPARE(state.vibePathError(), std::optional(ConfigBlocksState::pathErrorText));
    QVERIFY(!editor->vibeSourceURL());
    // A folder connected another way leaves the path error; an accepted paste clears it.
    state.connectVibeSource(folder.path());
    QVERIFY(state.vibePathError());
    // Single quotes are stripped just like the double quotes in the test above.
    state.submitVibeSourcePath(u"'"_qs + folder.path() + u"'"_qs);
    QVERIFY(!state.vibePathError());
    QCOMPARE(editor->vibeSourceURL(), std::optional(folder.path()));

    // Syncing a Runner whose remembered folder is gone reports the model's error.
    f.model->rememberVibeSource(folder.path() + u"/missing"_qs, bucket.id);
    state.syncVibeSource();
    QTRY_VERIFY_WITH_TIMEOUT(!state.vibeSyncing(), 10'000);
    QVERIFY(state.vibeSyncFailed());
    // The error's wording belongs to the model, so the test asks for some text and does not pin
    // it.
    QVERIFY(state.vibeSyncMessage() && !state.vibeSyncMessage()->isEmpty());
}

void TestConfigPanels::sampleContentCreatedAndServed()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("site"), QStringLiteral("static"), RollupState::running);
    ConfigEditorInputs inputs;
    inputs.publicURL = runnerUrl(bucket).toString();
    auto editor = f.editor(bucket, inputs);
    SampleContentBlock block(*editor, &f.desktop);
    block.resize(420, 200);
    block.show();
    auto* create = child<QPushButton>(block, u"sample-create"_qs);
    QCOMPARE(create->text(), u"Create Test Page"_qs);
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    // `isCreatingSample()` turns true inside the click, before any reply can arrive. The direct
    // call below therefore meets a run in progress, and the count of one sample-content request
    // proves it was ignored.
    create->click();
    QVERIFY(state.isCreatingSample());
    QVERIFY(!create->isEnabled());
    state.createSampleContent(); // ignored while one runs
    QTRY_VERIFY_WITH_TIMEOUT(!state.isCreatingSample(), 10'000);
    QVERIFY(state.sampleCreated());
    QCOMPARE(labelText(block, u"sample-message"_qs),
             u"Created index.html for this static Runner."_qs);
    QCOMPARE(f.requests("POST", f.runnerPath(bucket.id, u"sample-content"_qs)), 1);
    // A static Runner serves the new file without a restart, unlike the Node.js Runner in the next
    // test.
    QCOMPARE(f.requests("POST", f.runnerPath(bucket.id, u"restart"_qs)), 0);
    QVERIFY(child<QPushButton>(block, u"sample-open"_qs)->isVisible());
    // The Runner serves it.
    QVERIFY(fetch(runnerUrl(bucket)).contains("<html"));
    QVERIFY(apptest::saveScreenshot(block, u"configpanels-sample"_qs));

    // Again: the guest refuses with "already contains", which still counts as made.
    create->click();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isCreatingSample(), 10'000);
    QCOMPARE(state.sampleMessage(), u"Created index.html for this static Runner."_qs);

    // Without a public address the note replaces the link.
    inputs.publicURL.reset();
    editor->setInputs(inputs);
    QVERIFY(!child<QPushButton>(block, u"sample-open"_qs)->isVisible());
    QCOMPARE(labelText(block, u"sample-connect-note"_qs),
             u"Connect Velmora to open this page in your browser."_qs);
}

void TestConfigPanels::nodeSampleReportsTheRestart()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("api"), QStringLiteral("nodejs"), RollupState::running);
    auto editor = f.editor(bucket);
    ConfigBlocksState& state = editor->part<ConfigBlocksState>();
    state.createSampleContent();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isCreatingSample(), 10'000);
    // The file extension is left open in this case; just the start and the end of the sentence are
    // fixed.
    QVERIFY2(state.sampleMessage().startsWith(u"Created index.") &&
                 state.sampleMessage().endsWith(u" and started this Node.js Runner."),
             qPrintable(state.sampleMessage()));
    QVERIFY(!state.sampleRestartFailed());
    QCOMPARE(f.requests("POST", f.runnerPath(bucket.id, u"restart"_qs)), 1);

    // A restart that fails is said so, not reported as started.
    f.sim.addFault({.method = "POST",
                    .path = f.runnerPath(bucket.id, u"restart"_qs),
                    .status = 500,
                    .body = R"({"error":"restart exploded"})"});
    state.createSampleContent();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isCreatingSample(), 10'000);
    // Both flags are true together: a failed restart does not undo the fact that the sample was
    // made.
    QVERIFY(state.sampleCreated());
    QVERIFY(state.sampleRestartFailed());
    QVERIFY2(
        state.sampleMessage().startsWith(
            u"Created index.html, but this Node.js Runner did not restart: restart exploded"_qs),
        qPrintable(state.sampleMessage()));
}

void TestConfigPanels::testCommandRowShowsOneLineAsWritten()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("api"), QStringLiteral("nodejs"), RollupState::running);
    // In a raw string the backslash sequences reach the file unchanged, and the JSON parser turns
    // them into a real newline, carriage return, line separator and right-to-left override.
    QVERIFY(f.writeConfig(bucket.id, R"({"type": "nodejs", "testCommands": [
        {"label": "One line", "command": "echo ok"},
        {"label": "Two lines", "command": "echo ok\nrm -rf ~/data"},
        {"label": "Carriage return", "command": "echo ok\rrm -rf ~/data"},
        {"label": "Line separator", "command": "echo ok\u2028rm -rf ~/data"},
        {"label": "Reordered", "command": "echo \u202Egnp.exe"}
    ]})"));
    ConfigEditorInputs inputs;
    // Needed for the section to show its rows; no command is run in this test, so nothing has to
    // listen there.
    inputs.publicURL = QStringLiteral("http://127.0.0.1:9/");
    auto editor = f.editor(bucket, inputs);
    TestsSection section(*editor);
    section.resize(520, 620);
    section.show();
    // Each command runs after the line that sets the public address.
    const QString first = child<QLabel>(section, u"tests-row-0-command"_qs)->toolTip();
    QVERIFY(first.endsWith(u"; echo ok"_qs));
    // Cutting the seven characters of "echo ok" leaves the part that sets PUBLIC_URL, up to and
    // including "; ". The rows below are compared with this prefix plus their own command.
    const QString prefix = first.chopped(QStringLiteral("echo ok").size());
    // Text after any kind of line break is replaced by an ellipsis, so "echo ok", newline, "rm -rf
    // ~/data" shows as "echo ok…" and the reader can tell that more follows. The override
    // character is spelled out as an escape, since drawing it would reverse the letters after it.
    const QStringList shown{u"echo ok"_qs, u"echo ok…"_qs, u"echo ok…"_qs, u"echo ok…"_qs,
                            u"echo \\u{202E}gnp.exe"_qs};
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString name = u"tests-row-"_qs + QString::number(i) + u"-command"_qs;
        QCOMPARE(labelText(section, name), prefix + shown.at(i));
        // The whole command, as it runs, stays one hover away.
        QCOMPARE(child<QLabel>(section, name)->toolTip(),
                 prefix + editor->testCommands().at(i).command);
    }
}

void TestConfigPanels::testCommandRunsOnTheHost()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("api"), QStringLiteral("nodejs"), RollupState::running);
    HttpServerDouble server;
    QVERIFY(server.listen());
    // Answers /health with the expected text and everything else with 404. With -f, curl exits
    // with an error on a 404, which is what makes the second command fail.
    server.setHandler([](const HttpServerDouble::Request& request) {
        return request.path == u"/health" ? HttpServerDouble::Response::text(200, "all good\n")
                                          : HttpServerDouble::Response::withStatus(404);
    });
    QVERIFY(f.writeConfig(bucket.id, R"({"type": "nodejs", "testCommands": [
        {"label": "Health", "command": "curl -fsS {{PUBLIC_URL}}/health", "expect": "all good",
         "why": "The app answers."},
        {"label": "Missing page", "command": "curl -fsS {{PUBLIC_URL}}/nope"}
    ]})"));
    ConfigEditorInputs inputs;
    // The trailing slash is added on purpose. The command expected below has PUBLIC_URL without
    // it, so "${PUBLIC_URL}"/health does not get a double slash.
    inputs.publicURL = server.baseUrl().toString() + u'/';
    auto editor = f.editor(bucket, inputs);
    QCOMPARE(editor->testCommands().size(), 2);
    TestsSection section(*editor);
    section.resize(520, 420);
    section.show();
    QVERIFY(section.isVisible());
    QCOMPARE(labelText(section, u"tests-row-0-title"_qs), u"1 · Health"_qs);
    QCOMPARE(labelText(section, u"tests-row-0-why"_qs), u"The app answers."_qs);
    // Without a "why" the label is not built at all, so the lookup returns null; a hidden label
    // would fail this check.
    QVERIFY(!child<QLabel>(section, u"tests-row-1-why"_qs));
    // What runs is shown: the public address reaches the command through the environment.
    const QString command = u"PUBLIC_URL="_qs + server.baseUrl().toString() +
                            uR"(; export PUBLIC_URL; curl -fsS "${PUBLIC_URL}"/health)"_qs;
    QCOMPARE(child<QLabel>(section, u"tests-row-0-command"_qs)->toolTip(), command);

    // The first run shows the whole command and waits for the user.
    child<QPushButton>(section, u"tests-row-0-run"_qs)->click();
    TestCommandConfirmation* confirmation = section.confirmation();
    QVERIFY(confirmation && confirmation->isVisible());
    QCOMPARE(confirmation->command(), command);
    // No request yet proves that opening the confirmation does not start the command.
    QCOMPARE(server.requests().size(), 0);
    child<QPushButton>(*confirmation, u"tests-confirm-run"_qs)->click();

    TestsState& tests = editor->part<TestsState>();
    // The run is marked as running within the confirming click, so the wait below cannot mistake a
    // run that has not started for one that has finished.
    QVERIFY(tests.run(0) && tests.run(0)->running);
    QVERIFY(!child<QPushButton>(section, u"tests-row-0-run"_qs)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!tests.run(0)->running, 20'000);
    auto* result = child<TestVerdictBox>(section, u"tests-row-0-result"_qs);
    QVERIFY(result->isVisible());
    QCOMPARE(result->verdictText(), u"PASS"_qs);
    // The server's answer ends with a newline, which the box does not show.
    QCOMPARE(result->outputText(), u"all good"_qs);
    QCOMPARE(server.requests().size(), 1);

    // The second row fails (404): "check the result"; a later run needs no new confirmation.
    child<QPushButton>(section, u"tests-row-1-run"_qs)->click();
    QVERIFY(section.confirmation() && section.confirmation()->isVisible());
    child<QPushButton>(*section.confirmation(), u"tests-confirm-run"_qs)->click();
    QTRY_VERIFY_WITH_TIMEOUT(tests.run(1) && !tests.run(1)->running, 20'000);
    QCOMPARE(child<TestVerdictBox>(section, u"tests-row-1-result"_qs)->verdictText(),
             u"check the result"_qs);
    child<QPushButton>(section, u"tests-row-0-run"_qs)->click();
    QVERIFY(!section.confirmation());
    QTRY_VERIFY_WITH_TIMEOUT(!tests.run(0)->running, 20'000);
    // Three in all: /health, /nope, then /health again. The last one shows that the repeated run
    // really reached the server without a confirmation.
    QCOMPARE(server.requests().size(), 3);
    QVERIFY(apptest::saveScreenshot(section, u"configpanels-tests"_qs));

    // Without a public address the section shows nothing.
    inputs.publicURL.reset();
    editor->setInputs(inputs);
    QVERIFY(section.isHidden());
}

void TestConfigPanels::panelsInsideTheEditor()
{
    EditorFixture f;
    QVERIFY(f.listening);
    const BucketSummary bucket =
        f.create(QStringLiteral("site"), QStringLiteral("static"), RollupState::running);
    // Written before the editor is made, so that the editor finds the test command when it loads
    // the configuration. Without one there would be no row for the Tests section to show.
    QVERIFY(f.writeConfig(bucket.id, R"({"type": "static", "testCommands": [
        {"label": "Home page", "command": "curl -fsS {{PUBLIC_URL}}/"}]})"));
    ConfigEditorInputs inputs;
    inputs.publicURL = runnerUrl(bucket).toString();
    inputs.velmoraConnected = true;
    auto editor = f.editor(bucket, inputs);
    // The options hold pointers to the fixture's desktop and sleeper, and the tab refers to the
    // editor. Both are declared earlier and so outlive the tab.
    ConfigTab tab(*editor, ConfigTab::Options{&f.desktop, &f.sleeper,
                                              composeSourcePanels({{}, {}, &f.sleeper, {}})});
    tab.resize(1100, 900);
    tab.show();
    QCOMPARE(editor->activePanel(), EditorPanel::config);
    // Looks the blocks up by object name as plain QWidgets, and passes the name to QVERIFY2 so
    // that a failure says which block is missing or hidden.
    for (const char* name :
         {"endpoint-block", "source-folder-block", "tests-section", "sample-block"})
        QVERIFY2(child<QWidget>(tab, QString::fromLatin1(name)) &&
                     child<QWidget>(tab, QString::fromLatin1(name))->isVisibleTo(&tab),
                 name);
    QVERIFY(apptest::saveScreenshot(tab, u"configpanels-configtab-config"_qs));

    // A docker Runner's Reserved Ports panel holds the section.
    const BucketSummary docker =
        f.create(QStringLiteral("db"), QStringLiteral("docker"), RollupState::stopped);
    auto dockerEditor = f.editor(docker, inputs);
    ConfigTab dockerTab(*dockerEditor,
                        ConfigTab::Options{&f.desktop, &f.sleeper,
                                           composeSourcePanels({{}, {}, &f.sleeper, {}})});
    dockerTab.resize(1100, 700);
    dockerTab.show();
    // Switched through the editor, not through a click in the tab, so this also checks that an
    // open tab follows the editor's active panel.
    dockerEditor->setActivePanel(EditorPanel::ports);
    auto* section = child<ReservedPortsSection>(dockerTab, u"ports-section"_qs);
    QVERIFY(section && section->isVisibleTo(&dockerTab));
    QVERIFY(apptest::saveScreenshot(dockerTab, u"configpanels-configtab-ports"_qs));
}

// Provides main() with a QApplication, which the widgets need. The moc output is included below it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestConfigPanels)
#include "tst_configpanels.moc"
