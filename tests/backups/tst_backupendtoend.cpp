// Two computers, one account: the first backs its fleet up and keeps its backup identity in
// the cloud under the recovery phrase; the second, given only the phrase, brings the identity
// back and restores the same Runners. Everything is real but the two services, which are their
// stand-ins over real HTTP, and the keyrings, which live in memory (one per computer).

#include "CloudSimulator.h"
#include "GuestSimulator.h"

#include "account-client/AppleSignIn.h"
#include "account-client/LiveVelmoraService.h"
#include "account-client/VelmoraCredentials.h"
#include "backups/BackupErrors.h"
#include "backups/BackupIdentity.h"
#include "backups/BackupService.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/ManualClock.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each test starts one cloud simulator and then one or more Computers against it, which share
// nothing but that cloud. A Computer is usable after start(), which builds its services, and
// account operations also need the link that signIn() returns. A backup encrypts the guest's
// Runners to the key in the computer's keyring, and a restore needs the same key there. Recovering
// with the phrase is how another computer gets that key. This secret is given both to the guest
// simulator and to those who call it, so the two sides must keep using the same constant.
const QString kGuestSecret = QStringLiteral("guest-secret-of-this-computer-0123456789abcdef");
// The encrypted space's passphrase, as the space stores it.
const QString kPhrase = QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-juniper");

// Holds the cloud by reference, so the simulator must outlive it; the tests declare the cloud
// first for that reason. The constructor only prepares the guest, and nothing listens until
// start().
struct Computer {
    explicit Computer(cloudsim::CloudSimulator& cloud)
        : m_cloud(cloud)
    {
        guestsim::Options options;
        options.dataFolder = data.path();
        guest = std::make_unique<guestsim::GuestSimulator>(options);
        guest->setSecret(kGuestSecret);
        // Waits inside the client pass on the manual clock by themselves, so no test has to move
        // time forward.
        sleeper.setAutoAdvance(true);
    }

    // The guest must listen first, because its address is handed to the service when that is
    // built. Calling this again after replacing `guest` builds new services for the new address
    // over the same keyring, which is how a test restarts the guest. Returns false if the guest
    // cannot listen, and then no services are built.
    bool start()
    {
        if (!guest->listen())
            return false;
        BackupService::Dependencies dependencies;
        dependencies.secrets = secrets;
        dependencies.processes = &processes;
        dependencies.session = &session;
        dependencies.toolEnvironment = QMap<QString, QString>();
        // Temporary identity files land in this computer's own folder, where a test can list what
        // was left behind.
        dependencies.scratchParent = scratch.path();
        backup = std::make_shared<BackupService>(std::move(dependencies));
        LiveVelmoraService::Environment environment;
        environment.sleeper = &sleeper;
        environment.clock = &clock;
        // The service and the `backup` member are the same object, so an identity started through
        // `backup` is the one the service's next backup uses.
        environment.backup = backup;
        // Credentials and the backup identity go into the same in-memory keyring. The `true` makes
        // the service keep its credentials there, so they survive a second start() and can be read
        // by a test.
        service = std::make_unique<LiveVelmoraService>(
            m_cloud.baseUrl(), guest->baseUrl(), [] { return kGuestSecret; }, true,
            std::make_shared<VelmoraCredentialStore>(secrets), networkTransport(&session),
            environment);
        return true;
    }

    // Signs the local test user in through the web start page.
    VelmoraLink signIn()
    {
        QNetworkRequest request(
            AppleWebSignIn::startURL(m_cloud.baseUrl(), QStringLiteral("state-1")));
        // The session comes back in the Location header of the redirect, which points at the
        // application and not at a page. Following it would lose the header that is read below.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(session.get(request));
        // qWaitFor() keeps the event loop running, which the network reply needs to finish. After
        // ten seconds an empty link is returned, recognisable by its empty project name.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
            return {};
        const AppleWebCallback callback =
            AppleWebSignIn::parseCallback(QUrl::fromEncoded(reply->rawHeader("Location")));
        if (!callback.session())
            return {};
        // Each computer signs in as the same test user with the same project name, which is what
        // puts them all in one account.
        return testsupport::waitFor(
            service->finalizeWebAppleSignIn(*callback.session(), QStringLiteral("fleet")));
    }

    // A request to this computer's guest, answered in full.
    QByteArray guestCall(const QByteArray& method, const QString& path, const QJsonObject& body)
    {
        QNetworkRequest request(guest->baseUrl().resolved(QUrl(path)));
        request.setRawHeader("X-Tarnwick-Secret", kGuestSecret.toUtf8());
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        // An empty object sends no body at all rather than "{}", as the DELETE call uses it.
        std::unique_ptr<QNetworkReply> reply(session.sendCustomRequest(
            request, method, body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson()));
        // A timeout gives empty bytes, which a caller that parses JSON sees as an empty object.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000))
            return {};
        return reply->readAll();
    }

    // The guest derives the id from the name: "Blog" is listed as "blog". The tests create with
    // the name and compare with the id.
    void createRunner(const QString& name, const QString& type)
    {
        guestCall("POST", QStringLiteral("poc/local/buckets"),
                  {{QStringLiteral("name"), name}, {QStringLiteral("type"), type}});
    }

    // Sorted, so two computers compare equal whatever order their guests list Runners in. Tests
    // also compare the entries returned by a restore with this list, so those have to arrive in
    // sorted order too.
    QStringList runners() const
    {
        QStringList ids = guest->runnerIds();
        ids.sort();
        return ids;
    }

    // The order of these members matters, since they are destroyed from the last to the first. The
    // services go before the sleeper, clock, process runner and network session whose addresses
    // they hold, and the guest goes before the folder it works in.
    QTemporaryDir data;
    QTemporaryDir scratch;
    std::unique_ptr<guestsim::GuestSimulator> guest;
    QNetworkAccessManager session;
    std::shared_ptr<testsupport::MemorySecretStore> secrets =
        std::make_shared<testsupport::MemorySecretStore>();
    platform::SpawnProcessRunner processes;
    testsupport::ManualClock clock;
    // Takes the address of `clock`, so it has to be declared after it.
    testsupport::ManualSleeper sleeper{&clock};
    std::shared_ptr<BackupService> backup;
    std::unique_ptr<LiveVelmoraService> service;

private:
    cloudsim::CloudSimulator& m_cloud;
};

cloudsim::Options cloudOptions()
{
    cloudsim::Options options;
    // The sign-in checks that public addresses lie under the application's own domain, so the
    // simulator must hand them out there.
    options.publicDomain = AppleWebSignIn::publicDomain();
    return options;
}

// Looks straight into the keyring, past the services, so a test sees what was really stored. A
// failed read counts as no identity.
std::optional<QString> storedIdentity(const testsupport::MemorySecretStore& secrets)
{
    const auto read = secrets.read(BackupIdentity::keyringService, BackupIdentity::keyringAccount);
    if (!read.ok())
        return std::nullopt;
    return QString::fromUtf8(read.data);
}

} // namespace

class TestBackupEndToEnd final : public QObject {
    Q_OBJECT
private slots:
    void secondComputerRestoresWithThePhraseAlone();
    void guestBlueprintDecryptsWithTheAgeCommandLine();
    void restoreLeavesDeliberatelyDeletedRunnersGone();
    void computerWithoutAKeyNeverReplacesTheAccountsBackup();
};

void TestBackupEndToEnd::secondComputerRestoresWithThePhraseAlone()
{
    cloudsim::CloudSimulator cloud(cloudOptions());
    QVERIFY(cloud.listen());

    Computer first(cloud);
    QVERIFY(first.start());
    first.createRunner(QStringLiteral("Blog"), QStringLiteral("static"));
    first.createRunner(QStringLiteral("Shop"), QStringLiteral("docker"));
    const VelmoraLink link = first.signIn();
    QVERIFY(!link.projectName.isEmpty());

    const BackupRunResult result = testsupport::waitFor(first.service->runBlueprintBackup(link));
    QCOMPARE(result.snapshotId, QStringLiteral("blueprint"));
    // Two Runners still make one object, because the whole fleet travels as a single blueprint.
    QCOMPARE(result.objectCount, 1);
    QVERIFY(result.usedBytes > 0);
    // No step of this test put a key in the keyring: the first backup made it. It is kept here to
    // compare with what the second computer recovers.
    const std::optional<QString> identity = storedIdentity(*first.secrets);
    QVERIFY(identity && identity->startsWith(QStringLiteral("AGE-SECRET-KEY-1")));
    testsupport::waitFor(first.service->backUpBackupIdentity(link, kPhrase));

    Computer second(cloud);
    QVERIFY(second.start());
    const VelmoraLink secondLink = second.signIn();
    QCOMPARE(secondLink.projectName, link.projectName);
    // The second computer starts with no Runners, so those found after the restore can only come
    // from the backup.
    QVERIFY(second.runners().isEmpty());

    // A wrong phrase installs nothing.
    const QString wrong = testsupport::failureOf(second.service->recoverBackupIdentity(
        secondLink, QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-walnut")));
    // The phrase differs only in its last word. Just the start of the message is compared, so the
    // detail after the colon may vary.
    QVERIFY2(wrong.startsWith(QStringLiteral("identity unwrap failed (wrong phrase?): ")),
             qPrintable(wrong));
    QVERIFY(!storedIdentity(*second.secrets));

    // The phrase typed as the space shows it (blanks, a capital) recovers all the same.
    QVERIFY(testsupport::waitFor(second.service->recoverBackupIdentity(
        secondLink, QStringLiteral("  Amber copper delta falcon garnet harbor island juniper\n"))));
    // It must be the very same identity, not just some identity, since the blueprint was encrypted
    // to this key. Recovery therefore has to turn the typed text into `kPhrase`: trim the ends,
    // lower the capital and join the words with dashes.
    QCOMPARE(storedIdentity(*second.secrets), identity);

    // The returned entries and the guest's own list are both checked, so a restore that reports
    // Runners without creating them fails.
    const QStringList entries = testsupport::waitFor(second.service->restoreBlueprint(secondLink));
    QCOMPARE(entries, first.runners());
    QCOMPARE(second.runners(), first.runners());

    // No identity file is left behind on either computer.
    QCOMPARE(QDir(first.scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(QDir(second.scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestBackupEndToEnd::guestBlueprintDecryptsWithTheAgeCommandLine()
{
    cloudsim::CloudSimulator cloud(cloudOptions());
    QVERIFY(cloud.listen());
    Computer computer(cloud);
    QVERIFY(computer.start());
    computer.createRunner(QStringLiteral("Notes"), QStringLiteral("static"));

    // This computer's recipient, as a backup hands it to the guest.
    BackupIdentity::Resolver identities(
        std::make_shared<BackupIdentity::KeyringStore>(computer.secrets), computer.backup->tools());
    // The keyring is still empty here, so this creates the identity and stores it. The backup
    // further down finds it in the same keyring, which is why that identity opens the downloaded
    // file.
    const QString recipient = testsupport::waitFor(identities.loadOrCreateRecipient());
    const QJsonObject staged =
        QJsonDocument::fromJson(computer.guestCall("POST",
                                                   QStringLiteral("backup/blueprint/encrypt"),
                                                   {{QStringLiteral("recipient"), recipient}}))
            .object();
    // This call comes before the sign-in: the guest encrypts with nothing but a recipient and
    // needs no account.
    QCOMPARE(staged.value(QStringLiteral("snapshotId")).toString(), QStringLiteral("blueprint"));

    // Upload it to a presigned address of the account and fetch it back from there.
    const VelmoraLink link = computer.signIn();
    testsupport::waitFor(computer.service->runBlueprintBackup(link));
    // A separate store over the same keyring reads what signIn() saved. The token is needed
    // because the restore request is made by hand here, without the service.
    const auto credentials = VelmoraCredentialStore(computer.secrets).load();
    QVERIFY(credentials && credentials->sessionToken);
    QNetworkRequest restore(cloud.baseUrl().resolved(
        QUrl(u"api/velmora/peer/" + credentials->peerIdentifier + u"/backup/restore")));
    restore.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    restore.setRawHeader("Authorization", "Bearer " + credentials->sessionToken->toUtf8());
    // Asks for one named object of the snapshot; the answer carries a download address for it, not
    // the data.
    std::unique_ptr<QNetworkReply> answer(computer.session.post(
        restore, R"({"snapshotId":"blueprint","objects":[{"name":"latest.enc"}]})"));
    QVERIFY(QTest::qWaitFor([&] { return answer->isFinished(); }, 10'000));
    const QString url = QJsonDocument::fromJson(answer->readAll())
                            .object()
                            .value(QStringLiteral("downloads"))
                            .toArray()
                            .at(0)
                            .toObject()
                            .value(QStringLiteral("url"))
                            .toString();
    // No Authorization header is sent, because a presigned address carries its own permission.
    std::unique_ptr<QNetworkReply> download(computer.session.get(QNetworkRequest(QUrl(url))));
    QVERIFY(QTest::qWaitFor([&] { return download->isFinished(); }, 10'000));
    const QByteArray cipher = download->readAll();
    // An age file begins with this readable line, so the check tells a real cipher from an error
    // page or an unencrypted blueprint before the tool runs.
    QVERIFY(cipher.startsWith("age-encryption.org/v1"));

    // The age command line, with the identity from the keyring, opens it.
    const QString identityFile = computer.scratch.filePath(QStringLiteral("id.txt"));
    QFile file(identityFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(storedIdentity(*computer.secrets).value_or(QString()).toUtf8());
    // QFile buffers what is written, so the file must be closed before age reads it.
    file.close();
    QProcess age;
    // With no input file named, age reads the cipher from standard input and writes the plain text
    // to standard output. The test needs the tool at this path.
    age.start(QStringLiteral("/usr/bin/age"),
              {QStringLiteral("-d"), QStringLiteral("-i"), identityFile});
    age.write(cipher);
    // Without the end of input age would go on waiting for more, and the wait below would run into
    // its 30 seconds.
    age.closeWriteChannel();
    QVERIFY(age.waitForFinished(30'000));
    QCOMPARE(age.exitCode(), 0);
    const QJsonObject blueprint = QJsonDocument::fromJson(age.readAllStandardOutput()).object();
    QCOMPARE(blueprint.value(QStringLiteral("format")).toString(),
             QStringLiteral("tarnwick-blueprint"));
    const QJsonObject runner =
        blueprint.value(QStringLiteral("runners")).toArray().at(0).toObject();
    QCOMPARE(runner.value(QStringLiteral("id")).toString(), QStringLiteral("notes"));
    QCOMPARE(runner.value(QStringLiteral("type")).toString(), QStringLiteral("static"));
}

void TestBackupEndToEnd::restoreLeavesDeliberatelyDeletedRunnersGone()
{
    cloudsim::CloudSimulator cloud(cloudOptions());
    QVERIFY(cloud.listen());
    Computer computer(cloud);
    QVERIFY(computer.start());
    computer.createRunner(QStringLiteral("Keep"), QStringLiteral("static"));
    computer.createRunner(QStringLiteral("Drop"), QStringLiteral("static"));
    const VelmoraLink link = computer.signIn();
    testsupport::waitFor(computer.service->runBlueprintBackup(link));

    // The backup has already run, so the account's copy still holds "drop". A restore that simply
    // replayed the copy would bring it back.
    computer.guestCall("DELETE", QStringLiteral("poc/local/buckets/drop"), {});
    QCOMPARE(computer.runners(), QStringList{QStringLiteral("keep")});

    // The guest comes back empty over the same data folder (a reset of the machine's state):
    // the restore brings back what was lost, not what the user deleted.
    computer.guest->close();
    guestsim::Options options;
    options.dataFolder = computer.data.path();
    // Only the Runner folders go; everything else in the data folder stays for the next guest.
    // This must happen before the new simulator is made, because a guest picks up the folders it
    // finds at its start.
    QDir(computer.data.path() + QStringLiteral("/buckets")).removeRecursively();
    computer.guest = std::make_unique<guestsim::GuestSimulator>(options);
    computer.guest->setSecret(kGuestSecret);
    // The service still holds the old guest's address, so it has to be built again. The link from
    // before stays usable, because the keyring with the credentials is kept.
    QVERIFY(computer.start());
    QVERIFY(computer.runners().isEmpty());
    const QStringList entries = testsupport::waitFor(computer.service->restoreBlueprint(link));
    QCOMPARE(entries, QStringList{QStringLiteral("keep")});
    QCOMPARE(computer.runners(), QStringList{QStringLiteral("keep")});
}

void TestBackupEndToEnd::computerWithoutAKeyNeverReplacesTheAccountsBackup()
{
    cloudsim::CloudSimulator cloud(cloudOptions());
    QVERIFY(cloud.listen());
    Computer first(cloud);
    QVERIFY(first.start());
    first.createRunner(QStringLiteral("Blog"), QStringLiteral("static"));
    const VelmoraLink link = first.signIn();
    testsupport::waitFor(first.service->runBlueprintBackup(link));
    testsupport::waitFor(first.service->backUpBackupIdentity(link, kPhrase));

    // A second computer that skipped the restore and has Runners of its own turns Backup on:
    // no key is made, nothing is sent, and the account's backup stays the first computer's.
    Computer second(cloud);
    QVERIFY(second.start());
    second.createRunner(QStringLiteral("Shop"), QStringLiteral("static"));
    const VelmoraLink secondLink = second.signIn();
    // The exact error is compared, so a backup that failed for another reason, such as a lost
    // connection, does not pass.
    QCOMPARE(testsupport::failureOf(second.service->runBlueprintBackup(secondLink)),
             BackupIdentityError::otherKey().description());
    QVERIFY(!storedIdentity(*second.secrets));

    // Each call uses a new Computer with an empty keyring, so the result depends only on the cloud
    // and the phrase. Failures return an empty list that the comparison then shows, because
    // QVERIFY contains a plain `return` and cannot be used in a lambda that returns a value.
    const auto restoresWithTheFirstPhrase = [&cloud]() -> QStringList {
        Computer fresh(cloud);
        if (!fresh.start())
            return {};
        const VelmoraLink freshLink = fresh.signIn();
        if (!testsupport::waitFor(fresh.service->recoverBackupIdentity(freshLink, kPhrase)))
            return {};
        testsupport::waitFor(fresh.service->restoreBlueprint(freshLink));
        return fresh.runners();
    };
    // "shop" is absent, so the refused backup changed nothing in the account.
    QCOMPARE(restoresWithTheFirstPhrase(), QStringList{QStringLiteral("blog")});

    // Given the first computer's phrase, the second one takes its key: both fleets are then
    // in the backup, and the first phrase still restores it.
    QVERIFY(testsupport::waitFor(second.service->recoverBackupIdentity(secondLink, kPhrase)));
    // The restore has to come before the backup: it adds "blog" to the second computer's own
    // "shop", and the blueprint sent next then holds both. The other way round, the new blueprint
    // would hold "shop" alone.
    testsupport::waitFor(second.service->restoreBlueprint(secondLink));
    testsupport::waitFor(second.service->runBlueprintBackup(secondLink));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(restoresWithTheFirstPhrase(),
             (QStringList{QStringLiteral("blog"), QStringLiteral("shop")}));

    // A third computer's new key is the user's own choice: then its backup replaces the account's.
    Computer third(cloud);
    QVERIFY(third.start());
    third.createRunner(QStringLiteral("Wiki"), QStringLiteral("static"));
    const VelmoraLink thirdLink = third.signIn();
    // Signing in alone does not give a computer the account's key, so the third one is refused at
    // first as well.
    QVERIFY(!testsupport::failureOf(third.service->runBlueprintBackup(thirdLink)).isEmpty());
    testsupport::waitFor(third.backup->startNewIdentity());
    QVERIFY(storedIdentity(*third.secrets));
    // The same call with the same link now succeeds; only the new identity in the keyring has
    // changed.
    QCOMPARE(testsupport::waitFor(third.service->runBlueprintBackup(thirdLink)).objectCount, 1);
}

// Network requests and processes need an event loop, so this main creates a QCoreApplication,
// without any graphical part.
QTEST_GUILESS_MAIN(TestBackupEndToEnd)
#include "tst_backupendtoend.moc"
