/*
 * Checks the reset offered at launch and the online deletion that can go with it. Wording,
 * confirmation and address rules are tested by calling the functions directly, largely from tables
 * of rows. Deletion itself runs a real HttpAccountDeleter against a server double on loopback,
 * with credentials held in an in-memory secret store. The test class has no fields, so the slots
 * that need a server or a store build their own and do not depend on running order.
 */
#include "app/AccountDeletion.h"
#include "app/LaunchReset.h"
#include "support/HttpServerDouble.h"
#include "support/MemorySecretStore.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include <QCoroTask>
#include <QDir>
#include <QTest>

using namespace app;
using LaunchReset::DeletionOutcome;
using testsupport::HttpServerDouble;

namespace {

// Blocks until the deletion task has a result. The deleter is a local that outlives the wait, so
// the task does not run on a destroyed object.
DeletionOutcome deleteWith(const std::shared_ptr<platform::SecretStore>& secrets, const QUrl& base)
{
    HttpAccountDeleter deleter(secrets, base);
    return testsupport::waitFor(deleter.deleteStoredAccount());
}

// Takes raw bytes rather than fields, so a test can plant malformed JSON as easily as a valid
// record. The concrete store type is returned because one test switches on its failReads flag
// afterwards.
std::shared_ptr<testsupport::MemorySecretStore> storeWith(const QByteArray& credentials)
{
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    secrets->write(VelmoraCredentials::service, VelmoraCredentials::account, credentials);
    return secrets;
}

} // namespace

// Qt Test finds the private slots through the meta-object and pairs a slot with its rows by name:
// baseAddress_data() fills the table for baseAddress(). Renaming one of a pair without the other
// leaves the test without its rows.
class TestLaunchReset final : public QObject {
    Q_OBJECT
private slots:
    void confirmationWord_data();
    void confirmationWord();
    void offeredOnlyWithOptionAndTheProjectFolder();
    void earlyOptionNoteIsKept();
    void texts();
    void deletionRequest_data();
    void deletionRequest();
    void baseAddress_data();
    void baseAddress();
    void deletionOutcomes_data();
    void deletionOutcomes();
    void unreadableOrMissingCredentialsSendNothing();
    void transportFailureIsAFailure();
};

// The rows fix the rule: whitespace around the word is ignored, while case, punctuation and inner
// blanks count. So "\tCONFIRM \r\n" passes and "CON FIRM" does not.
void TestLaunchReset::confirmationWord_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("exact") << QStringLiteral("CONFIRM") << true;
    QTest::newRow("blanks and line break") << QStringLiteral("  CONFIRM\n") << true;
    QTest::newRow("tab around") << QStringLiteral("\tCONFIRM \r\n") << true;
    QTest::newRow("lower case") << QStringLiteral("confirm") << false;
    QTest::newRow("full stop") << QStringLiteral("CONFIRM.") << false;
    QTest::newRow("inner blank") << QStringLiteral("CON FIRM") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLaunchReset::confirmationWord()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    QCOMPARE(LaunchReset::confirmed(typed), accepted);
}

void TestLaunchReset::offeredOnlyWithOptionAndTheProjectFolder()
{
    const QString support = testsupport::scratchRoot() + u"/offer-support";
    // A Tarnwick folder left by an earlier run would make the first check fail, so the tree is
    // cleared. The support folder is then recreated empty, which shows that the parent alone is
    // not enough for an offer.
    QDir(support).removeRecursively();
    QDir().mkpath(support);
    QVERIFY(!LaunchReset::shouldOffer(true, support)); // no project folder
    QVERIFY(QDir().mkpath(support + u"/Tarnwick"));
    QVERIFY(LaunchReset::shouldOffer(true, support));
    // The project folder exists by now, so the missing option is what decides here.
    QVERIFY(!LaunchReset::shouldOffer(false, support));
}

void TestLaunchReset::earlyOptionNoteIsKept()
{
    LaunchReset::EarlyOptionNote early;
    QVERIFY(!early.observed());
    early.note(false);
    QVERIFY(!early.observed());
    early.note(true);
    early.note(false); // released later: still noted
    QVERIFY(early.observed());
    // Either input is enough: a press noted early counts even if the second argument is false, and
    // the reverse.
    QVERIFY(LaunchReset::optionSignal(early.observed(), false));
    QVERIFY(LaunchReset::optionSignal(false, true));
    QVERIFY(!LaunchReset::optionSignal(false, false));
}

void TestLaunchReset::texts()
{
    const LaunchReset::PromptCopy& copy = LaunchReset::promptCopy();
    QVERIFY(copy.message.endsWith(u"like on a new computer.\n\nTo continue, type CONFIRM below."));
    // The reminder puts one line and a blank line before the full message, so the user sees the
    // whole warning again.
    QCOMPARE(LaunchReset::reminderText(copy),
             u"Type CONFIRM exactly to continue, or choose Keep My Data.\n\n" + copy.message);
    QCOMPARE(LaunchReset::settingsPromptCopy().cancel, QStringLiteral("Cancel"));

    // Without a deletion summary the line ends at "starts"; with one, checked below, the summary
    // follows after a dash.
    QCOMPARE(
        LaunchReset::armedLogLine(std::nullopt),
        QStringView(u"Velmora: reset armed \u2014 relaunching to wipe before anything starts"));
    // The failure reason appears word for word in the brackets, so whatever text the deleter puts
    // there reaches the user.
    const QString summary =
        LaunchReset::deletionSummary(DeletionOutcome::failed(QStringLiteral("HTTP 500")));
    QCOMPARE(summary, QStringLiteral("Your Velmora account could not be deleted (HTTP 500). Your "
                                     "local data was still reset; delete the account later from "
                                     "Settings."));
    QVERIFY(LaunchReset::armedLogLine(summary).endsWith(u"starts \u2014 " + summary));
    QCOMPARE(
        LaunchReset::reopenText(std::nullopt),
        QStringLiteral("Velmora will now reopen and set up from scratch, like on a new computer."));
    // A summary goes in front as its own paragraph; "S" shows that it is passed through unchanged.
    QCOMPARE(LaunchReset::reopenText(QStringLiteral("S")),
             QStringLiteral(
                 "S\n\nVelmora will now reopen and set up from scratch, like on a new computer."));
}

// Covers two rules at once: which credential is sent, and how the path joins the base. A trailing
// slash on the base must not double, and a base path such as /base must stay in front of /api.
void TestLaunchReset::deletionRequest_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<std::optional<QString>>("password");
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("value");
    // A typed empty optional is needed because Qt Test requires each value in a row to match its
    // column's type; a bare std::nullopt would not.
    const std::optional<QString> none;
    QTest::newRow("session token wins")
        << QStringLiteral("https://api.example/") << std::optional(QStringLiteral("pw"))
        << std::optional(QStringLiteral("tok"))
        << QStringLiteral("https://api.example/api/velmora/peer/peer-1")
        << QByteArray("Authorization") << QByteArray("Bearer tok");
    QTest::newRow("admin password")
        << QStringLiteral("https://api.example/base") << std::optional(QStringLiteral("pw")) << none
        << QStringLiteral("https://api.example/base/api/velmora/peer/peer-1")
        << QByteArray("X-Admin-Password") << QByteArray("pw");
    QTest::newRow("no credential")
        << QStringLiteral("http://127.0.0.1:8080") << none << none
        << QStringLiteral("http://127.0.0.1:8080/api/velmora/peer/peer-1") << QByteArray()
        << QByteArray();
}

void TestLaunchReset::deletionRequest()
{
    QFETCH(QString, base);
    QFETCH(std::optional<QString>, password);
    QFETCH(std::optional<QString>, token);
    QFETCH(QString, url);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, value);
    const QNetworkRequest request = AccountDeletion::accountDeletionRequest(
        {QStringLiteral("peer-1"), password, token}, QUrl(base));
    QCOMPARE(request.url().toString(), url);
    // Qt counts this in milliseconds, so the limit is 20 seconds.
    QCOMPARE(request.transferTimeout(), 20000);
    // Comparing the whole header list, not just looking up one name, also proves that the password
    // is not sent beside the token. With no credential the list must be empty.
    QList<QByteArray> expectedHeaders;
    if (!header.isEmpty())
        expectedHeaders.append(header);
    QCOMPARE(request.rawHeaderList(), expectedHeaders);
    if (!header.isEmpty())
        QCOMPARE(request.rawHeader(header), value);
}

// An unset, blank or invalid setting falls back to the built-in address; a usable one is trimmed
// and otherwise kept as given.
void TestLaunchReset::baseAddress_data()
{
    QTest::addColumn<std::optional<QString>>("environment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unset") << std::optional<QString>() << AccountDeletion::builtInApiBase();
    QTest::newRow("blank") << std::optional(QStringLiteral("  \n"))
                           << AccountDeletion::builtInApiBase();
    QTest::newRow("trimmed") << std::optional(QStringLiteral(" http://127.0.0.1:9/\n"))
                             << QStringLiteral("http://127.0.0.1:9/");
    QTest::newRow("not an address")
        << std::optional(QStringLiteral("::::")) << AccountDeletion::builtInApiBase();
}

void TestLaunchReset::baseAddress()
{
    QFETCH(std::optional<QString>, environment);
    QFETCH(QString, expected);
    QCOMPARE(AccountDeletion::defaultProvisioningBaseURL(environment).toString(), expected);
}

void TestLaunchReset::deletionOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<DeletionOutcome>("expected");
    // The request deletes the peer: the service confirms the public URL's deletion, never the
    // account's.
    QTest::newRow("200") << 200 << DeletionOutcome::publicURLDeleted();
    QTest::newRow("204") << 204 << DeletionOutcome::publicURLDeleted();
    QTest::newRow("404: already gone") << 404 << DeletionOutcome::publicURLDeleted();
    QTest::newRow("401") << 401 << DeletionOutcome::failed(QStringLiteral("HTTP 401"));
    QTest::newRow("500") << 500 << DeletionOutcome::failed(QStringLiteral("HTTP 500"));
    // A redirect is not followed: the credential would go wherever it points.
    QTest::newRow("302") << 302 << DeletionOutcome::failed(QStringLiteral("HTTP 302"));
    QTest::newRow("307") << 307 << DeletionOutcome::failed(QStringLiteral("HTTP 307"));
}

void TestLaunchReset::deletionOutcomes()
{
    QFETCH(int, status);
    QFETCH(DeletionOutcome, expected);
    HttpServerDouble server;
    QVERIFY(server.listen());
    HttpServerDouble::Response answer = HttpServerDouble::Response::withStatus(status);
    // Integer division picks out the 3xx rows: 302 / 100 is 3. Location points back at this same
    // server, so a followed redirect would arrive as a second request and break the count below.
    if (status / 100 == 3)
        answer.headers.append(
            {"Location", server.baseUrl().resolved(QUrl(QStringLiteral("/elsewhere"))).toEncoded()});
    server.setDefaultResponse(answer);
    // The slash and question mark would split the path or start a query if sent raw; "peer/1?x"
    // must arrive as "peer%2F1%3Fx". Both credentials are present, so the token's precedence is
    // checked on the wire too.
    const auto secrets =
        storeWith(R"({"peerIdentifier":"peer/1?x","sessionToken":"tok","adminPassword":"pw"})");
    QCOMPARE(deleteWith(secrets, server.baseUrl()), expected);
    QCOMPARE(server.requests().size(), 1);
    const HttpServerDouble::Request request = server.lastRequest();
    QCOMPARE(request.method, QByteArray("DELETE"));
    // The identifier stays one path segment whatever it holds.
    QCOMPARE(request.rawPath, QByteArray("/api/velmora/peer/peer%2F1%3Fx"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    QVERIFY(!request.hasHeader("X-Admin-Password"));
    QVERIFY(request.body.isEmpty());
    // The stored credentials are left for the full reset to remove.
    QVERIFY(secrets->read(VelmoraCredentials::service, VelmoraCredentials::account).ok());
}

// The three cases share one server, so the empty request list at the end covers them all. A
// missing entry means there is no account, while an entry that cannot be read or parsed is a
// failure and must not be reported as nothing to delete.
void TestLaunchReset::unreadableOrMissingCredentialsSendNothing()
{
    HttpServerDouble server;
    QVERIFY(server.listen());
    QCOMPARE(deleteWith(std::make_shared<testsupport::MemorySecretStore>(), server.baseUrl()),
             DeletionOutcome::noAccount());
    const QString noAccount = LaunchReset::deletionSummary(DeletionOutcome::noAccount());
    QCOMPARE(noAccount,
             QStringView(u"No Velmora account was saved on this computer \u2014 nothing to "
                         u"delete online."));
    QCOMPARE(LaunchReset::deletionSummary(DeletionOutcome::publicURLDeleted()),
             QStringLiteral("Your public URL was deleted."));

    const DeletionOutcome garbled = deleteWith(storeWith("{not json"), server.baseUrl());
    // The kind and the start of the reason are compared separately because the rest of the text is
    // left open.
    QCOMPARE(garbled.kind, DeletionOutcome::Kind::failed);
    QVERIFY2(garbled.reason.startsWith(u"stored sign-in unreadable: "), qPrintable(garbled.reason));

    // The JSON is valid here, so the failure must come from the read itself, not from parsing.
    auto locked = storeWith(R"({"peerIdentifier":"p"})");
    locked->failReads = true;
    const DeletionOutcome unreadable = deleteWith(locked, server.baseUrl());
    QCOMPARE(unreadable.kind, DeletionOutcome::Kind::failed);
    QVERIFY(unreadable.reason.startsWith(u"stored sign-in unreadable: "));
    QVERIFY(server.requests().isEmpty());
}

void TestLaunchReset::transportFailureIsAFailure()
{
    // Nothing accepts connections at this address, so the request ends without any HTTP status.
    testsupport::ClosedLoopbackPort closed;
    const DeletionOutcome outcome =
        deleteWith(storeWith(R"({"peerIdentifier":"p"})"), closed.baseUrl());
    QCOMPARE(outcome.kind, DeletionOutcome::Kind::failed);
    QVERIFY(!outcome.reason.isEmpty());
    // The "HTTP " prefix belongs to answers the server really gave; a connection failure must not
    // look like one. Its exact wording is not checked.
    QVERIFY(!outcome.reason.startsWith(u"HTTP "));
}

QTEST_GUILESS_MAIN(TestLaunchReset)
#include "tst_launchreset.moc"
