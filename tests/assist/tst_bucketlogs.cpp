// A Runner's log page against the guest simulator: the first fetch, the service chips and the
// search, following and pausing on a manual clock, the line count, a failed fetch, wrapping,
// scrolling and copying what is shown; and its AI diagnosis against a local vendor double: what
// is sent, the drawer, and where a suggested fix goes.
#include "../app/Screenshot.h"
#include "../guest-sim/SimFixture.h"
#include "AIVendorDouble.h"

#include "assist/AIConfig.h"
#include "assist/LLMKeyStore.h"
#include "assist/views/BucketLogsDetail.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "support/FindChild.h"
#include "support/HttpServerDouble.h"
#include "support/ListedRunner.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/SourceFolders.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using simtest::awaitTask;

namespace {

const QString kScope = QStringLiteral("local");

struct LogsFixture {
    LogsFixture()
        : model(*sim.client, sourceFolders.dataFolder(sim.dataFolder()), sourceFolders.folders())
        , secrets(std::make_shared<testsupport::MemorySecretStore>())
        , llm(&aiSession, aiEndpoints())
        , resolver(preferences, secrets, llm)
    {
        QVERIFY(vendor.baseUrl().port() > 0);
        const CreateBucketResponse created = awaitTask(sim.client->createBucket(
            kScope, QStringLiteral("Shop"), QStringLiteral("docker"), QStringLiteral("1")));
        id = created.bucket.id;
        awaitTask(model.refresh());
    }

    BucketSummary bucket() const
    {
        if (const std::optional<BucketSummary> listed = testsupport::listedRunner(model, id))
            return *listed;
        qFatal("no such Runner");
    }

    std::unique_ptr<BucketLogsDetail> page()
    {
        BucketLogsDetail::Dependencies dependencies;
        dependencies.sleeper = &sleeper;
        dependencies.diagnosis.resolveAIConfig = [this] { return resolver.resolveAIConfig(); };
        dependencies.diagnosis.client = &llm;
        auto view = std::make_unique<BucketLogsDetail>(
            model, bucket(), [this] { ++openConfigCalls; }, dependencies);
        view->resize(760, 420);
        view->show();
        return view;
    }

    // The log requests, in order, by the line count they asked for.
    QStringList logRequests() const
    {
        QStringList found;
        for (const auto& request : sim.sim.requests()) {
            if (request.path.endsWith(u"/buckets/" + id + u"/logs"))
                found.append(QString::fromLatin1(request.rawQuery));
        }
        return found;
    }

    // Lets the follow loop reach its sleep, then moves the clock.
    void advance(std::chrono::seconds by)
    {
        QTRY_COMPARE(sleeper.pendingCount(), 1);
        sleeper.advance(by);
    }

    void append(const QStringList& lines) { QVERIFY(sim.sim.appendRunnerLog(id, lines)); }

    // Made while the client is built: the vendor double listens from then on.
    LLMEndpoints aiEndpoints() { return assisttest::vendorEndpoints(vendor); }
    void configureVendor() { assisttest::configureVendor(preferences, secrets); }
    void answer(const QString& text) { assisttest::answerWith(vendor, text); }
    QString sentPrompt() const { return assisttest::sentPrompt(vendor); }
    void writeRunnerFile(const QString& name, const QByteArray& data)
    {
        const QString path = sim.dataFolder() + u"/buckets/" + id + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), data.size());
    }

    simtest::SimFixture sim;
    testsupport::SourceFolders sourceFolders; // outlives the model
    AppModel model;
    testsupport::HttpServerDouble vendor;
    QNetworkAccessManager aiSession;
    platform::Preferences preferences;
    std::shared_ptr<testsupport::MemorySecretStore> secrets;
    LLMClient llm;
    AIConfigResolver resolver;
    testsupport::ManualSleeper sleeper;
    QString id;
    int openConfigCalls = 0;
};

using testsupport::child;

QString shownText(BucketLogsDetail& page)
{
    return child<QPlainTextEdit>(page, QStringLiteral("logsText"))->toPlainText();
}

QStringList chipNames(BucketLogsDetail& page)
{
    QStringList names;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->objectName().startsWith(u"logsChip:") && !button->isHidden())
            names.append(button->text());
    }
    return names;
}

} // namespace

class TestBucketLogs final : public QObject {
    Q_OBJECT
private slots:
    void newPageFollowsWithTwoHundredLines();
    void chipsAndSearchNarrowWhatIsShown();
    void pausedPageFetchesOnlyForANewCount();
    void failedFetchKeepsTheOldLines_data();
    void failedFetchKeepsTheOldLines();
    void wrapAndScroll();
    void copyTakesExactlyTheShownLines();
    void diagnosisSendsTheShownLinesAndHandsTheFixOn();
    void configurationFixGoesToTheConfiguration();
    void failuresShowInTheDrawer();
    void runnerFilesAreReadSafely();
};

void TestBucketLogs::newPageFollowsWithTwoHundredLines()
{
    LogsFixture f;
    auto page = f.page();
    QCOMPARE(page->live(), true);
    QCOMPARE(page->wrap(), true);
    QCOMPARE(page->tail(), 200);
    QCOMPARE(page->query(), QString());
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->text(), u"Live"_qs);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->property("tint"),
             u"green"_qs);
    QCOMPARE(child<QComboBox>(*page, QStringLiteral("logsTailPicker"))->currentText(),
             u"Last 200"_qs);
    QCOMPARE(child<QLineEdit>(*page, QStringLiteral("logsSearchField"))->placeholderText(),
             u"Search\u2026"_qs);
    QTRY_COMPARE(f.logRequests(), QStringList{u"lines=200"_qs});
    QTRY_VERIFY(page->rawOutput().contains(u"created docker Runner"));
    QVERIFY(shownText(*page).contains(u"created docker Runner"));

    // Live: the next fetch follows the 3-second sleep, and sees new lines.
    f.append({u"web-1 | listening on 8080"_qs});
    f.advance(std::chrono::seconds(3));
    QTRY_COMPARE(f.logRequests().size(), 2);
    QTRY_VERIFY(shownText(*page).endsWith(u"web-1 | listening on 8080"));
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("bucket-logs")));
}

void TestBucketLogs::chipsAndSearchNarrowWhatIsShown()
{
    LogsFixture f;
    f.append({u"web-1  | GET / 200"_qs, u"db-1 | ready"_qs, u"web-2 | ERROR boom"_qs,
              u"webapp | error elsewhere"_qs});
    auto page = f.page();
    QTRY_VERIFY(page->rawOutput().contains(u"ERROR boom"));
    QCOMPARE(chipNames(*page), (QStringList{u"all"_qs, u"db"_qs, u"web"_qs, u"webapp"_qs}));
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsChip:all"))->property("tint"),
             u"accent"_qs);

    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsChip:web")), Qt::LeftButton);
    QCOMPARE(page->service(), std::optional(u"web"_qs));
    QCOMPARE(shownText(*page), u"web-1  | GET / 200\nweb-2 | ERROR boom"_qs);
    QTRY_COMPARE(child<QPushButton>(*page, QStringLiteral("logsChip:web"))->property("tint"),
                 u"accent"_qs);

    QTest::keyClicks(child<QLineEdit>(*page, QStringLiteral("logsSearchField")), u"  error "_qs);
    QCOMPARE(shownText(*page), u"web-2 | ERROR boom"_qs);

    // The same chip again shows every service.
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsChip:web")), Qt::LeftButton);
    QCOMPARE(page->service(), std::nullopt);
    QCOMPARE(shownText(*page), u"web-2 | ERROR boom\nwebapp | error elsewhere"_qs);

    page->setQuery(u"no such text"_qs);
    QVERIFY(child<QPlainTextEdit>(*page, QStringLiteral("logsText"))->isHidden());
    QCOMPARE(child<QLabel>(*page, QStringLiteral("logsEmptyText"))->text(),
             QString::fromUtf8(BucketLogsDetail::noMatchText));
}

void TestBucketLogs::pausedPageFetchesOnlyForANewCount()
{
    LogsFixture f;
    auto page = f.page();
    QTRY_COMPARE(f.logRequests().size(), 1);
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsFollowButton")),
                      Qt::LeftButton);
    QCOMPARE(page->live(), false);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsFollowButton"))->text(), u"Paused"_qs);
    f.advance(std::chrono::seconds(9));
    QTest::qWait(0);
    QCOMPARE(f.logRequests().size(), 1);

    // A new count fetches at once, paused or not.
    auto* picker = child<QComboBox>(*page, QStringLiteral("logsTailPicker"));
    picker->setCurrentIndex(picker->findData(500));
    emit picker->activated(picker->currentIndex());
    QTRY_COMPARE(f.logRequests(), (QStringList{u"lines=200"_qs, u"lines=500"_qs}));

    // Back to Live: the next wake-up fetches.
    page->setLive(true);
    f.advance(std::chrono::seconds(3));
    QTRY_COMPARE(f.logRequests().size(), 3);
    QCOMPARE(f.logRequests().last(), u"lines=500"_qs);

    // Leaving the screen ends the follow.
    page->hide();
    f.sleeper.advance(std::chrono::seconds(9));
    QTest::qWait(0);
    QCOMPARE(f.logRequests().size(), 3);
}

void TestBucketLogs::failedFetchKeepsTheOldLines_data()
{
    // The guest's answer to the log request, and what the error line must say.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason");
    QTest::newRow("guest explains") << QByteArray(R"({"error":"logs unavailable"})")
                                    << u"logs unavailable"_qs;
    QTest::newRow("empty explanation")
        << QByteArray(R"({"error":""})") << u"The logs could not be loaded."_qs;
    QTest::newRow("blank explanation")
        << QByteArray(R"({"error":"  "})") << u"The logs could not be loaded."_qs;
    QTest::newRow("not JSON") << QByteArray("<h1>Bad gateway</h1>") << u"Bad gateway"_qs;
}

void TestBucketLogs::failedFetchKeepsTheOldLines()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, reason);
    LogsFixture f;
    f.append({u"good line"_qs});
    auto page = f.page();
    QTRY_VERIFY(shownText(*page).endsWith(u"good line"));
    f.sim.sim.addFault({"GET", u"/poc/local/buckets/" + f.id + u"/logs", 500, body, {}, false,
                        false, 1});
    f.advance(std::chrono::seconds(3));
    QTRY_VERIFY(page->fetchError().has_value());
    QVERIFY2(page->fetchError()->contains(reason), qPrintable(*page->fetchError()));
    QVERIFY(!child<QWidget>(*page, QStringLiteral("logsFetchError"))->isHidden());
    QVERIFY(shownText(*page).endsWith(u"good line"));

    f.advance(std::chrono::seconds(3));
    QTRY_VERIFY(!page->fetchError().has_value());
    QVERIFY(child<QWidget>(*page, QStringLiteral("logsFetchError"))->isHidden());
}

void TestBucketLogs::wrapAndScroll()
{
    LogsFixture f;
    QStringList many;
    for (int i = 0; i < 150; ++i)
        many.append(u"line "_qs + QString::number(i) + u' ' + QString(300, u'x'));
    f.append(many);
    auto page = f.page();
    auto* text = child<QPlainTextEdit>(*page, QStringLiteral("logsText"));
    QTRY_VERIFY(shownText(*page).contains(u"line 149"));
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0);
    QCOMPARE(text->verticalScrollBar()->value(), text->verticalScrollBar()->maximum());

    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsWrapButton")), Qt::LeftButton);
    QCOMPARE(page->wrap(), false);
    QCOMPARE(text->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(child<QPushButton>(*page, QStringLiteral("logsWrapButton"))->toolTip(),
             u"Raw formatting \u2014 click to wrap long lines."_qs);
    QTRY_VERIFY(text->horizontalScrollBar()->maximum() > 0);

    // Paused, new output leaves the position alone.
    page->setLive(false);
    text->verticalScrollBar()->setValue(0);
    f.append({u"late line"_qs});
    page->setTail(500);
    QTRY_VERIFY(shownText(*page).endsWith(u"late line"));
    QCOMPARE(text->verticalScrollBar()->value(), 0);
}

void TestBucketLogs::copyTakesExactlyTheShownLines()
{
    LogsFixture f;
    f.append({u"web-1 | one"_qs, u"db-1 | two"_qs, u"web-1 | three"_qs});
    auto page = f.page();
    QTRY_VERIFY(page->rawOutput().contains(u"three"));
    page->setService(u"web"_qs);
    page->setQuery(u"THREE"_qs);
    QTest::mouseClick(child<QPushButton>(*page, QStringLiteral("logsCopyButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"web-1 | three"_qs);
    page->setQuery(u"nothing matches"_qs);
    page->copyShown();
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

namespace {

QString diagnosisReply(const QString& file, const QString& content)
{
    return QString::fromUtf8(
        QJsonDocument(
            QJsonObject{{QStringLiteral("summary"), QStringLiteral("The web service cannot bind.")},
                        {QStringLiteral("cause"),
                         QJsonArray{QStringLiteral("Port 80 is taken"), QStringLiteral("No env")}},
                        {QStringLiteral("fix"),
                         QJsonObject{{QStringLiteral("file"), file},
                                     {QStringLiteral("content"), content},
                                     {QStringLiteral("note"), u"Moves the port"_qs}}},
                        {QStringLiteral("notes"), QStringLiteral("Check the firewall.")}})
            .toJson());
}

QPushButton* drawerButton(BucketLogsDetail& page, const char* name)
{
    QWidget* drawer = page.findChild<QWidget*>(QStringLiteral("logsDrawer"));
    return drawer ? drawer->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

void TestBucketLogs::diagnosisSendsTheShownLinesAndHandsTheFixOn()
{
    LogsFixture f;
    f.configureVendor();
    f.writeRunnerFile(QStringLiteral("compose.yaml"), "services:\n  web:\n    image: nginx\n");
    f.writeRunnerFile(QStringLiteral(".tovel/config.json"), "{\"type\":\"docker\"}");
    f.append(
        {u"web-1 | bind: address already in use"_qs, u"db-1 | ready"_qs, u"web-1 | retrying"_qs});
    auto page = f.page();
    QTRY_VERIFY(page->rawOutput().contains(u"retrying"));
    page->setService(u"web"_qs);
    page->setQuery(u"bind"_qs);
    const QString fixed =
        QStringLiteral("services:\n  web:\n    image: nginx\n    ports: [\"8080:80\"]\n");
    f.answer(diagnosisReply(QStringLiteral("docker-compose.yml"), fixed));
    QSignalSpy finished(page.get(), &BucketLogsDetail::diagnosisFinished);
    auto* button = child<QPushButton>(*page, QStringLiteral("logsDiagnoseButton"));
    QCOMPARE(button->text(), u"Diagnose with AI"_qs);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(page->diagnosing());
    QVERIFY(!button->isEnabled());
    QVERIFY(button->text().contains(u"Diagnosing\u2026"));
    QTRY_COMPARE(finished.size(), 1);
    QVERIFY(button->isEnabled());

    // Exactly the shown line, the compose file that exists and the configuration went out.
    const QString prompt = f.sentPrompt();
    QVERIFY2(!page->diagnoseError(), qPrintable(page->diagnoseError().value_or(QString())));
    QVERIFY(prompt.contains(u"web-1 | bind: address already in use"));
    QVERIFY(!prompt.contains(u"retrying"));
    QVERIFY(!prompt.contains(u"db-1"));
    QVERIFY(prompt.contains(u"=== docker-compose file ===\nservices:\n  web:"));
    QVERIFY(prompt.contains(u"=== .tovel/config.json ===\n{\"type\":\"docker\"}"));
    QCOMPARE(f.vendor.lastRequest().header("Authorization"),
             QByteArray("Bearer sk-test-key-0123456789"));

    // The drawer: sections, the fix's title in capitals, the actions.
    QVERIFY(page->diagnosis());
    QCOMPARE(child<QLabel>(*page, QStringLiteral("diagnosisSummary"))->text(),
             u"The web service cannot bind."_qs);
    QStringList titles;
    for (QLabel* label : page->findChildren<QLabel*>(QStringLiteral("diagnosisSectionTitle")))
        titles.append(label->text());
    QCOMPARE(titles, (QStringList{u"SUMMARY"_qs, u"LIKELY CAUSE"_qs,
                                  u"SUGGESTED FIX \u2014 DOCKER-COMPOSE.YML"_qs,
                                  u"ALSO WORTH CHECKING"_qs}));
    QPushButton* apply = drawerButton(*page, "diagnosisApply");
    QVERIFY(apply);
    QCOMPARE(apply->text(), u"Apply to compose"_qs);
    QCOMPARE(apply->toolTip(), u"Load the corrected docker-compose.yml into the Configuration "
                               "editor to review and Save."_qs);
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("bucket-logs-diagnosis")));

    drawerButton(*page, "diagnosisCopy")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             u"Summary: The web service cannot bind.\n\nLikely cause:\n- Port 80 is taken\n- No env"
             "\n\nSuggested fix (docker-compose.yml):\n"_qs +
                 fixed + u"\n\nNotes: Check the firewall."_qs);

    apply->click();
    QCOMPARE(f.openConfigCalls, 1);
    QCOMPARE(f.model.pendingComposeFix(),
             std::optional(PendingComposeFix{f.id, fixed, PendingComposeFix::Target::compose}));
    QVERIFY(page->diagnosis()); // applying keeps the drawer

    drawerButton(*page, "diagnosisOpenConfig")->click();
    QCOMPARE(f.openConfigCalls, 2);
    drawerButton(*page, "diagnosisDismiss")->click();
    QVERIFY(!page->diagnosis());
    QTRY_VERIFY(!page->findChild<QWidget*>(QStringLiteral("logsDrawer")));
}

void TestBucketLogs::configurationFixGoesToTheConfiguration()
{
    LogsFixture f;
    f.configureVendor();
    auto page = f.page();
    QTRY_VERIFY(!page->rawOutput().isEmpty());
    const QString config = QStringLiteral("{\"type\":\"docker\",\"port\":8080}");
    f.answer(diagnosisReply(QStringLiteral("./.tovel/config.json"), config));
    QSignalSpy finished(page.get(), &BucketLogsDetail::diagnosisFinished);
    page->runDiagnose();
    QTRY_COMPARE(finished.size(), 1);
    QPushButton* apply = drawerButton(*page, "diagnosisApply");
    QVERIFY(apply);
    QCOMPARE(apply->text(), u"Apply to configuration"_qs);
    apply->click();
    QCOMPARE(f.openConfigCalls, 1);
    QCOMPARE(f.model.takePendingComposeFix(f.id), std::nullopt); // never into the compose editor
    QCOMPARE(f.model.takePendingConfigFix(f.id), std::optional(config));
}

void TestBucketLogs::failuresShowInTheDrawer()
{
    LogsFixture f;
    auto page = f.page();
    QTRY_VERIFY(!page->rawOutput().isEmpty());
    QSignalSpy finished(page.get(), &BucketLogsDetail::diagnosisFinished);

    // Nothing configured: no request, the setup text.
    page->runDiagnose();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(page->diagnoseError(),
             std::optional(QString::fromUtf8(BucketLogsDetail::needsSetupText)));
    QCOMPARE(f.vendor.requests().size(), 0);
    QVERIFY(page->findChild<QWidget*>(QStringLiteral("diagnosisError")));

    // A good answer, then one that is not the JSON asked for: the old result goes, no actions.
    f.configureVendor();
    f.answer(diagnosisReply(QStringLiteral("compose.yml"), QStringLiteral("x")));
    page->runDiagnose();
    QTRY_COMPARE(finished.size(), 2);
    QVERIFY(page->diagnosis());
    f.answer(QStringLiteral("Sorry, I cannot help with that."));
    page->runDiagnose();
    QVERIFY(page->diagnosis()); // shown while the new request runs
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(page->diagnosis(), std::nullopt);
    QCOMPARE(page->diagnoseError(),
             std::optional(QString::fromUtf8(BucketLogsDetail::unreadableReplyText)));
    QTRY_VERIFY(page->findChild<QWidget*>(QStringLiteral("logsDrawer")));
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("diagnosisActions")));

    // An HTTP failure: the vendor's friendly text, without the key.
    f.vendor.enqueue(testsupport::HttpServerDouble::Response::json(500, R"({"error":"boom"})"));
    page->runDiagnose();
    QTRY_COMPARE(finished.size(), 4);
    QVERIFY(page->diagnoseError());
    QVERIFY(!page->diagnoseError()->isEmpty());
    QVERIFY(!page->diagnoseError()->contains(u"sk-test-key"));
    QVERIFY(apptest::saveScreenshot(*page, QStringLiteral("bucket-logs-diagnosis-failed")));

    // A gateway's HTML page is shown as the text it is: no heading, no image loaded.
    const QByteArray gatewayPage = "<html><h1>502 Bad Gateway</h1><img src=\"logo.png\"></html>";
    f.vendor.enqueue(testsupport::HttpServerDouble::Response::json(502, gatewayPage));
    page->runDiagnose();
    QTRY_COMPARE(finished.size(), 5);
    QVERIFY(page->diagnoseError()->contains(u"<h1>502 Bad Gateway</h1>"));
    QTRY_VERIFY(page->findChild<QLabel*>(QStringLiteral("diagnosisErrorText")));
    auto* errorText = page->findChild<QLabel*>(QStringLiteral("diagnosisErrorText"));
    QCOMPARE(errorText->text(), *page->diagnoseError());
    QCOMPARE(errorText->textFormat(), Qt::PlainText);
}

void TestBucketLogs::runnerFilesAreReadSafely()
{
    LogsFixture f;
    auto page = f.page();
    // The first that reads is taken, even when empty; a file that is not UTF-8 is passed over.
    f.writeRunnerFile(QStringLiteral("docker-compose.yaml"), "bad \xff bytes");
    f.writeRunnerFile(QStringLiteral("compose.yml"), "");
    f.writeRunnerFile(QStringLiteral("compose.yaml"), "services: {}");
    QCOMPARE(page->readRunnerFile(BucketLogsDetail::composeFileNames), std::optional(QString()));
    QFile::remove(f.sim.dataFolder() + u"/buckets/" + f.id + u"/compose.yml");
    QCOMPARE(page->readRunnerFile(BucketLogsDetail::composeFileNames),
             std::optional(u"services: {}"_qs));

    // A link the guest placed is not followed out of the Runner's folder.
    const QString outside = f.sim.folder.path() + QStringLiteral("/outside.txt");
    QFile secret(outside);
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("host secret");
    secret.close();
    QVERIFY(
        QFile::link(outside, f.sim.dataFolder() + u"/buckets/" + f.id + u"/docker-compose.yml"));
    QCOMPARE(page->readRunnerFile({QStringLiteral("docker-compose.yml")}), std::nullopt);

    // A Runner id that is not one folder name reads nothing.
    BucketLogsDetail::Dependencies dependencies;
    dependencies.sleeper = &f.sleeper;
    BucketSummary unsafe = f.bucket();
    unsafe.id = QStringLiteral("..");
    BucketLogsDetail other(f.model, unsafe, {}, dependencies);
    QCOMPARE(other.readRunnerFile({u"buckets/"_qs + f.id + u"/compose.yaml"_qs}), std::nullopt);
}

QTEST_MAIN(TestBucketLogs)
#include "tst_bucketlogs.moc"
