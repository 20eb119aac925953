// The backup identity and the phrase key with the real age tools: parsing what age-keygen
// prints, the keyring rules, the phrase key's derivation and encoding, wrapping and unwrapping,
// and the private scratch folders identities pass through.

#include "backups/BackupIdentity.h"
#include "backups/BackupRecovery.h"
#include "backups/BackupRestore.h"
#include "backups/BackupService.h"
#include "backups/BackupTools.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/FakeProcessRunner.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Already in normalised form, lower-case words joined by single hyphens, so the normalisation test
// can compare its results directly with it.
const QString kPhrase = QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-juniper");
// An identity printed by age-keygen, and the 32 bytes its Bech32 text carries.
const QString kIdentity =
    QStringLiteral("AGE-SECRET-KEY-1FZPSGN8MG66WDLFLKC9EPLC8EDVP78JSQVDJMTWNFC9TKS2M3GRQZFFMWP");
// Bech32::encode must turn these bytes into exactly kIdentity, which ties the encoder to a key age
// itself produced.
const QByteArray kIdentityBytes =
    QByteArray::fromHex("4883044cfb46b4e6fd3fb60b90ff07cb581f1e50031b2dadd34e0abb415b8a06");

// Names come back sorted and joined by commas, and an empty folder gives an empty string. That
// lets one comparison state the exact contents of a folder.
QString leftovers(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u',');
}

// Runs the real tools, noting as each one starts what the scratch folder holds and which
// identity file it was given.
class WatchingRunner final : public core::ProcessRunner {
public:
    explicit WatchingRunner(QString folder)
        : m_folder(std::move(folder))
    {
    }
    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override
    {
        // Taken before the tool starts, so it is what would stay on disk if the process died
        // during the run.
        onDisk.append(leftovers(m_folder));
        // The file's name is the argument after "-i". Runs without that option add nothing, so the
        // list counts only the runs that were given an identity file.
        const qsizetype i = request.arguments.indexOf(QStringLiteral("-i"));
        if (i >= 0)
            identityFiles.append(request.arguments.value(i + 1));
        // The request is moved into the real runner, so everything noted about it has to be read
        // above this line.
        auto running = m_real.run(std::move(request));
        co_return co_await std::move(running);
    }

    // One entry per run, an empty string when the folder held nothing at that moment.
    QStringList onDisk;
    QStringList identityFiles;

private:
    QString m_folder;
    platform::SpawnProcessRunner m_real;
};

// A folder as a scratch folder of a process that died left it.
void leave(const QString& parent, const QString& name, const QStringList& files, int mode = 0700)
{
    // A failed check in here returns from this helper and not from the test that called it; the
    // test is still marked as failed.
    QVERIFY(QDir(parent).mkdir(name));
    for (const QString& file : files) {
        QFile out(parent + u'/' + name + u'/' + file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("AGE-SECRET-KEY-1LEFTBEHIND");
    }
    // The mode is set explicitly because mkdir leaves it to the process's umask, and the sweep
    // decides by the mode. It comes after the files are written, so a mode without write
    // permission would not get in the way.
    QCOMPARE(::chmod(QFile::encodeName(parent + u'/' + name).constData(), mode_t(mode)), 0);
}

} // namespace

// Most tests run the installed age and age-keygen. Each one gets a new scratch folder from init(),
// and many end by checking that it is empty again, since identities pass through it.
class TestBackupKeys final : public QObject {
    Q_OBJECT
private slots:
    void init();

    void parsesKeygenOutput_data();
    void parsesKeygenOutput();

    void bech32MatchesTheReference();
    void phraseKeyMatchesOpenSSL();
    void phraseIsNormalised_data();
    void phraseIsNormalised();

    void recipientOfAStoredIdentity();
    void wrapAndUnwrapWithThePhrase();
    void unwrapRefusesWhatIsNotAnIdentity();
    void toolsAreFoundOnlyAsExecutableFiles();
    void ageRunsAsDescribed();
    void scratchFilesAreTheUsersAlone();
    void identitiesNeverTouchTheDisk();
    void startAndQuitSweepWhatScratchFoldersLeft();
    void keyItemThatHoldsNoKeyIsKeptUntilTheUserAgrees();

    void resolverMakesAKeyOnlyWhenNoneIsStored();
    void realKeyringKeepsTheIdentity();

private:
    // The environment is left empty, so the tools are looked for in their usual places. The runner
    // is a plain pointer into this object, and the scratch folder exists only once init() has run.
    AgeTools tools() const
    {
        AgeTools found;
        found.runner = m_runner.get();
        found.scratchParent = m_scratch->path();
        return found;
    }

    std::unique_ptr<platform::SpawnProcessRunner> m_runner =
        std::make_unique<platform::SpawnProcessRunner>();
    // Replaced before each test and each data row, so leftovers from one cannot be blamed on the
    // next.
    std::unique_ptr<QTemporaryDir> m_scratch;
};

// Assigning the new folder deletes the former one together with whatever a test left in it.
void TestBackupKeys::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid());
}

void TestBackupKeys::parsesKeygenOutput_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("expected"); // "recipient identity" or the error text

    // Far too short for a real key. The parser goes by the line's beginning and leaves checking
    // the key itself to age-keygen.
    const QString id = QStringLiteral("AGE-SECRET-KEY-1ABC");
    QTest::newRow("as age-keygen prints it")
        << u"# created: 2026-01-01T00:00:00Z\n# public key: age1xyz\n" + id + u"\n"
        << u"age1xyz " + id;
    // The carriage returns must go, or they would end up inside the recipient and the identity.
    QTest::newRow("CR LF line ends") << u"# public key: age1xyz\r\n" + id + u"\r\n"
                                     << u"age1xyz " + id;
    // The identity is found, but "Public key:" without the leading "# " is not the line the parser
    // looks for, so the recipient is reported missing.
    QTest::newRow("the key line on standard error, as with -o")
        << u"" + id + u"\n\nPublic key: age1xyz\n"
        << QStringLiteral("could not parse age-keygen output: no age1 recipient");
    // The first such line decides. Its value "nope" does not start with age1, and the good line
    // after it is not tried.
    QTest::newRow("only the first public key line counts")
        << u"# public key: nope\n# public key: age1xyz\n" + id
        << QStringLiteral("could not parse age-keygen output: no age1 recipient");
    // The recipient alone is not enough: a pair without its secret half is an error of its own,
    // with its own text.
    QTest::newRow("no secret key")
        << QStringLiteral("# public key: age1xyz\n")
        << QStringLiteral("could not parse age-keygen output: no AGE-SECRET-KEY identity");
}

// Success and failure are both turned into one string, so a row can expect either, and a wrong
// error text fails as surely as a wrong key.
void TestBackupKeys::parsesKeygenOutput()
{
    QFETCH(QString, output);
    QFETCH(QString, expected);
    QString got;
    try {
        const BackupKeypair pair = BackupIdentity::parse(output);
        got = pair.recipient + u' ' + pair.identity;
    } catch (const BackupIdentityError& error) {
        got = error.description();
    }
    QCOMPARE(got, expected);
}

void TestBackupKeys::bech32MatchesTheReference()
{
    // BIP-173's empty-data vector, and an identity age-keygen printed.
    QCOMPARE(Bech32::encode(QStringLiteral("a"), {}), QStringLiteral("a12uel5l"));
    // The encoder works in lower case while age prints secret keys in capitals, hence the
    // conversion. The "1" after the prefix is Bech32's separator and is added by the encoder, not
    // passed in.
    QCOMPARE(Bech32::encode(QStringLiteral("age-secret-key-"), kIdentityBytes).toUpper(),
             kIdentity);
}

// The expected bytes were computed by another program. Changing the salt, the iteration count or
// the digest would give a different key for the same phrase, and identities wrapped earlier could
// no longer be opened.
void TestBackupKeys::phraseKeyMatchesOpenSSL()
{
    // openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt pass:<phrase>
    //   -kdfopt salt:ka.wombrel.fjord-quillets.q9 -kdfopt iter:600000 PBKDF2
    QCOMPARE(BackupRecovery::phraseToScalar(kPhrase).toHex(),
             QByteArray("fc652ad22c5ed9d44dfe6a1e8a48a12563a5e54f396df3abbf399445b68ad13e"));
    const QString identity = BackupRecovery::phraseIdentity(kPhrase);
    // The prefix with its separator takes 16 characters, 32 bytes in groups of five bits take 52,
    // and the checksum takes 6: 74 in all.
    QCOMPARE(identity.size(), 74);
    QVERIFY(identity.startsWith(QStringLiteral("AGE-SECRET-KEY-1")));
    QCOMPARE(identity, identity.toUpper());
    // age-keygen accepts it: its checksum and length are age's.
    QVERIFY(testsupport::waitFor(BackupRecovery::phraseRecipient(tools(), kPhrase))
                .startsWith(QStringLiteral("age1")));
}

void TestBackupKeys::phraseIsNormalised_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("same");
    QTest::newRow("as stored") << kPhrase << true;
    QTest::newRow("as shown, with blanks")
        << QStringLiteral("amber copper delta falcon garnet harbor island juniper") << true;
    // Blanks at the ends disappear, and any run of blanks, line ends and hyphens between two words
    // shrinks to one hyphen, so "garnet - harbor" becomes "garnet-harbor".
    QTest::newRow("capitals, doubled blanks and a line end")
        << QStringLiteral(" Amber  COPPER delta\nfalcon garnet - harbor island juniper \n") << true;
    // U+2013 is what some editors and keyboards put in place of a hyphen; it separates words just
    // the same.
    QTest::newRow("a typographic dash")
        << QStringLiteral("amber\u2013copper-delta-falcon-garnet-harbor-island-juniper") << true;
    QTest::newRow("another word") << QStringLiteral(
                                         "amber-copper-delta-falcon-garnet-harbor-island-walnut")
                                  << false;
    // A missing separator is not guessed: "ambercopper" stays one word and leads to another key.
    QTest::newRow("words run together")
        << QStringLiteral("ambercopper-delta-falcon-garnet-harbor-island-juniper") << false;
}

void TestBackupKeys::phraseIsNormalised()
{
    QFETCH(QString, typed);
    QFETCH(bool, same);
    QCOMPARE(BackupRecovery::normalisedPhrase(typed) == kPhrase, same);
}

// The pair comes from age-keygen itself, so its printed recipient is an independent answer to
// compare with the one derived from the identity alone.
void TestBackupKeys::recipientOfAStoredIdentity()
{
    QProcess keygen;
    keygen.start(QStringLiteral("/usr/bin/age-keygen"));
    QVERIFY(keygen.waitForFinished(10'000));
    // Both streams are joined with a line end between them, so the last line of one cannot run
    // into the first line of the other.
    const BackupKeypair printed = BackupIdentity::parse(
        QString::fromUtf8(keygen.readAllStandardOutput() + '\n' + keygen.readAllStandardError()));
    QCOMPARE(testsupport::waitFor(BackupIdentity::recipient(tools(), printed.identity)),
             printed.recipient);
    QCOMPARE(leftovers(m_scratch->path()), QString());

    // It begins like an identity but is none, so the refusal comes from age-keygen. The scratch
    // folder has to be empty after this failure too.
    const QString failure = testsupport::failureOf(
        BackupIdentity::recipient(tools(), QStringLiteral("AGE-SECRET-KEY-1NOTAKEY")));
    QVERIFY2(failure.startsWith(QStringLiteral("age-keygen failed: ")), qPrintable(failure));
    QCOMPARE(leftovers(m_scratch->path()), QString());
}

void TestBackupKeys::wrapAndUnwrapWithThePhrase()
{
    // Wrapping encrypts the identity to the recipient that belongs to the phrase key, so the
    // phrase alone is enough to open it again.
    const QByteArray wrapped =
        testsupport::waitFor(BackupRecovery::wrapIdentity(tools(), kIdentity, kPhrase));
    QVERIFY(wrapped.startsWith("age-encryption.org/v1"));
    QVERIFY(!wrapped.contains(kIdentity.toUtf8()));

    // Typed as shown on screen, the phrase opens it.
    QCOMPARE(testsupport::waitFor(BackupRecovery::unwrapIdentity(
                 tools(), wrapped,
                 QStringLiteral("Amber Copper Delta Falcon Garnet Harbor Island Juniper"))),
             kIdentity);

    // One changed word gives an entirely different key. age cannot tell a mistyped phrase from a
    // wrong file, which is why the message only asks whether the phrase is wrong.
    const QString wrong = testsupport::failureOf(BackupRecovery::unwrapIdentity(
        tools(), wrapped, QStringLiteral("amber-copper-delta-falcon-garnet-harbor-island-walnut")));
    QVERIFY2(wrong.startsWith(QStringLiteral("identity unwrap failed (wrong phrase?): ")),
             qPrintable(wrong));
    QCOMPARE(leftovers(m_scratch->path()), QString());
}

void TestBackupKeys::unwrapRefusesWhatIsNotAnIdentity()
{
    // Something else encrypted to the phrase key is never installed as the identity.
    const QByteArray wrapped = testsupport::waitFor(
        BackupRecovery::wrapIdentity(tools(), QStringLiteral("#!/bin/sh\nrm -rf ~\n"), kPhrase));
    // The phrase is right and the decryption works; it is the plain text that is turned down. The
    // check belongs to unwrapping, since wrapping took this text without complaint.
    QCOMPARE(testsupport::failureOf(BackupRecovery::unwrapIdentity(tools(), wrapped, kPhrase)),
             QStringLiteral("identity unwrap failed (wrong phrase?): the decrypted text is not "
                            "an age identity"));
}

void TestBackupKeys::toolsAreFoundOnlyAsExecutableFiles()
{
    // A new file gets no execute permission, so it exists under the right name and still does not
    // count as the tool.
    const QString plain = m_scratch->filePath(QStringLiteral("age"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    AgeTools set = tools();
    set.environment.insert(QStringLiteral("AGE_BIN"), plain);
    // A bad AGE_BIN does not fall back to the installed age: the path is empty and the problem
    // names the setting, so the user learns that their choice was not used.
    QCOMPARE(set.age().path, QString());
    QCOMPARE(set.age().problem, u"AGE_BIN does not name an executable file: " + plain);
    // The same problem comes out of the operation itself, behind the name of what was being
    // attempted.
    QCOMPARE(testsupport::failureOf(BackupRecovery::wrapIdentity(set, kIdentity, kPhrase)),
             u"identity wrap failed: AGE_BIN does not name an executable file: " + plain);
    // A bare name is refused as well, although age is installed: the variable has to hold a path,
    // and PATH is not searched for it.
    set.environment.insert(QStringLiteral("AGE_BIN"), QStringLiteral("age"));
    QCOMPARE(set.age().problem, QStringLiteral("AGE_BIN does not name an executable file: age"));
    QCOMPARE(tools().age().path, QStringLiteral("/usr/bin/age"));

    // With no setting and a single candidate that does not exist, the text says the tool is not
    // installed instead of blaming a setting.
    const ToolPath missing =
        locateTool({}, QStringLiteral("X_BIN"), {m_scratch->filePath(QStringLiteral("none"))},
                   QStringLiteral("x"));
    QVERIFY(missing.path.isEmpty());
    QVERIFY(missing.problem.startsWith(QStringLiteral("x is not installed")));
}

void TestBackupKeys::ageRunsAsDescribed()
{
    testsupport::FakeProcessRunner fake;
    AgeTools set = tools();
    set.runner = &fake;
    set.timeout = std::chrono::seconds(7);
    // It throws, so had either run below gone through it, the wait would have failed instead of
    // giving back an AgeRun.
    const auto launchError = [](const QString& text) { throw core::MessageError(text); };
    // The line ends around the text are trimmed in failureMessage(), which is then fit to be shown
    // after an operation's prefix.
    fake.enqueue(
        testsupport::FakeProcessRunner::exited(1, {}, "\nage: error: no identity matched\n"));
    const QStringList arguments{QStringLiteral("-d"), QStringLiteral("-i"),
                                QStringLiteral("/scratch/id.txt")};
    const AgeRun failed =
        testsupport::waitFor(runTool(set, set.age(), arguments, "cipher", launchError));
    QVERIFY(!failed.ok);
    QCOMPARE(failed.failureMessage(), QStringLiteral("age: error: no identity matched"));
    QCOMPARE(fake.requests().size(), size_t(1));
    // What runTool asked of the runner: the located program, the arguments unchanged, the input on
    // standard input, and the set's seven seconds as 7000 milliseconds.
    const core::ToolRun& asked = fake.requests().front();
    QCOMPARE(asked.program, QStringLiteral("/usr/bin/age"));
    QCOMPARE(asked.arguments, arguments);
    QCOMPARE(asked.standardInput, QByteArray("cipher"));
    QCOMPARE(asked.timeLimit, std::chrono::milliseconds(7000));
    // Its output is the key or the plain text: never mixed with what it says on standard error.
    QVERIFY(!asked.mergeOutput);

    // Stopped by the time limit, which also looks like a crash and comes with partial output. The
    // time limit must win in the message, and the run must not count as good, or half a plain text
    // could pass for a whole one.
    core::ProcessResult late = testsupport::FakeProcessRunner::exited(9, "half the plain text");
    late.timedOut = true;
    late.exitStatus = core::ProcessResult::ExitStatus::Crashed;
    fake.enqueue(late);
    const AgeRun stopped =
        testsupport::waitFor(runTool(set, set.age(), arguments, "cipher", launchError));
    QVERIFY(!stopped.ok);
    QCOMPARE(stopped.failureMessage(), QStringLiteral("timed out after 7 s"));
}

void TestBackupKeys::scratchFilesAreTheUsersAlone()
{
    // Declared outside the block so the path can still be checked after the scratch object, and
    // with it the folder, is gone.
    QString folder;
    {
        const PrivateScratch scratch(m_scratch->path(), QStringLiteral("rec-"));
        folder = scratch.path();
        QVERIFY(QFileInfo(folder).fileName().startsWith(QStringLiteral("rec-")));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // The mask drops the bits for the file type and keeps the permissions: 0700 lets the owner
        // in and nobody else.
        QCOMPARE(info.st_mode & 0777, 0700u);
        const QString path = scratch.writeFile(QStringLiteral("id.txt"), "secret");
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        // A file is only ever created new: a name already there, or a planted link, fails.
        QVERIFY(QFile::link(m_scratch->filePath(QStringLiteral("elsewhere")),
                            folder + QStringLiteral("/link.txt")));
        QVERIFY_THROWS_EXCEPTION(core::MessageError,
                                 scratch.writeFile(QStringLiteral("id.txt"), "again"));
        QVERIFY_THROWS_EXCEPTION(core::MessageError,
                                 scratch.writeFile(QStringLiteral("link.txt"), "x"));
        // The link pointed to a file that did not exist. Had writing followed it, the secret would
        // have been created outside the private folder.
        QVERIFY(!QFile::exists(m_scratch->filePath(QStringLiteral("elsewhere"))));
    }
    QVERIFY(!QFileInfo::exists(folder));
}

void TestBackupKeys::identitiesNeverTouchTheDisk()
{
    // A process killed while age runs leaves nothing behind only if nothing was on disk.
    WatchingRunner runner(m_scratch->path());
    // Everything but the runner matches tools(), so the results of watched and plain runs can be
    // compared directly.
    AgeTools watched = tools();
    watched.runner = &runner;

    QCOMPARE(testsupport::waitFor(BackupIdentity::recipient(watched, kIdentity)),
             testsupport::waitFor(BackupIdentity::recipient(tools(), kIdentity)));
    const QByteArray wrapped =
        testsupport::waitFor(BackupRecovery::wrapIdentity(watched, kIdentity, kPhrase));
    QCOMPARE(testsupport::waitFor(BackupRecovery::unwrapIdentity(watched, wrapped, kPhrase)),
             kIdentity);
    // The blueprint restore's decryption, of a file encrypted to the identity.
    QProcess age;
    age.start(QStringLiteral("/usr/bin/age"),
              {QStringLiteral("-r"),
               testsupport::waitFor(BackupIdentity::recipient(tools(), kIdentity))});
    age.write("{\"format\":\"tarnwick-blueprint\"}");
    age.closeWriteChannel();
    QVERIFY(age.waitForFinished(10'000));
    QCOMPARE(testsupport::waitFor(
                 BackupRestore::decryptToArchive(watched, age.readAllStandardOutput(), kIdentity)),
             QByteArray("{\"format\":\"tarnwick-blueprint\"}"));

    // Makes sure there is something to check: with an empty list the loop below would pass without
    // looking at a single run.
    QVERIFY(runner.onDisk.size() >= 5);
    for (const QString& seen : std::as_const(runner.onDisk))
        QCOMPARE(seen, QString());
    // These two give age an identity file with "-i"; deriving a recipient and wrapping do not.
    // Paths under /proc belong to the kernel's process file system, so the key is readable by age
    // without being a file on disk.
    QCOMPARE(runner.identityFiles.size(), 2); // unwrap and decrypt
    for (const QString& file : std::as_const(runner.identityFiles))
        QVERIFY2(file.startsWith(QStringLiteral("/proc/")), qPrintable(file));
    QCOMPARE(leftovers(m_scratch->path()), QString());
}

// A swept folder has a known prefix followed by six characters, is closed to others, and holds
// only files of known names. The first four folders fit, one of them empty; each of those below
// breaks a different part of the rule.
void TestBackupKeys::startAndQuitSweepWhatScratchFoldersLeft()
{
    const QString parent = m_scratch->path();
    leave(parent, QStringLiteral("rec-A1b2C3"), {QStringLiteral("id.txt")});
    leave(parent, QStringLiteral("restore-Z9y8X7"),
          {QStringLiteral("id.txt"), QStringLiteral("archive.age")});
    leave(parent, QStringLiteral("age-id-Qw3rTy"), {QStringLiteral("identity.txt")});
    leave(parent, QStringLiteral("restore-empty0"), {});
    // Not the backup's: another name, a folder others may enter, a folder holding more, a link.
    leave(parent, QStringLiteral("rec-notascratchfolder"), {QStringLiteral("id.txt")});
    leave(parent, QStringLiteral("rec-open00"), {QStringLiteral("id.txt")}, 0755);
    leave(parent, QStringLiteral("rec-more00"),
          {QStringLiteral("id.txt"), QStringLiteral("notes")});
    QVERIFY(QDir(parent).mkdir(QStringLiteral("target")));
    QVERIFY(
        QFile::link(parent + QStringLiteral("/target"), parent + QStringLiteral("/rec-link00")));
    // In the order leftovers() sorts them. "rec-notascratchfolder" has too long an ending,
    // "rec-open00" is open to others, and neither the link nor its target may be touched.
    const QString kept =
        QStringLiteral("rec-link00,rec-more00,rec-notascratchfolder,rec-open00,target");

    QNetworkAccessManager session;
    // Building the service is all it takes: the sweep belongs to its construction, and nothing
    // else is called before the folder is checked.
    auto start = [&] {
        BackupService::Dependencies dependencies;
        dependencies.secrets = std::make_shared<testsupport::MemorySecretStore>();
        dependencies.processes = m_runner.get();
        dependencies.session = &session;
        dependencies.toolEnvironment = QMap<QString, QString>();
        dependencies.scratchParent = parent;
        return std::make_unique<BackupService>(std::move(dependencies));
    };
    auto service = start();
    QCOMPARE(leftovers(parent), kept);
    // In the folder with a foreign file the known identity file is still removed, and only the
    // rest stays: the key goes, the user's notes do not.
    QVERIFY(QFileInfo::exists(parent + QStringLiteral("/rec-more00/notes")));
    QVERIFY(!QFileInfo::exists(parent + QStringLiteral("/rec-more00/id.txt")));

    // A run that never came back before the quit: gone with the service.
    leave(parent, QStringLiteral("rec-D4e5F6"), {QStringLiteral("id.txt")});
    // Destroying the service sweeps once more by the same rule, so what the first sweep kept is
    // kept again.
    service.reset();
    QCOMPARE(leftovers(parent), kept);
}

// Goes through each way the resolver could write while the item is something other than a key,
// first without the user's agreement and then with it.
void TestBackupKeys::keyItemThatHoldsNoKeyIsKeptUntilTheUserAgrees()
{
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    const BackupIdentity::Resolver resolver(std::make_shared<BackupIdentity::KeyringStore>(secrets),
                                            tools());
    const QByteArray damaged("my notes, not a key\n");
    secrets->write(BackupIdentity::keyringService, BackupIdentity::keyringAccount, damaged);
    // Counted after the test's own write, so any increase later on is the resolver's doing.
    const int writes = secrets->writeCount();
    // Reads the store directly, past the resolver, to see the bytes as they really are.
    const auto stored = [&secrets] {
        return secrets->read(BackupIdentity::keyringService, BackupIdentity::keyringAccount).data;
    };
    QCOMPARE(testsupport::waitFor(resolver.lookup()).status,
             BackupIdentity::Lookup::Status::notAnIdentity);
    // Loading, creating, installing and making a new key all stop with the same message.
    // loadOrCreateRecipient matters most here: taking the item for absent would overwrite it.
    const QString said = BackupIdentityError::notAnIdentity().description();
    QCOMPARE(testsupport::failureOf(resolver.loadIdentity()), said);
    QCOMPARE(testsupport::failureOf(resolver.loadOrCreateRecipient()), said);
    QCOMPARE(testsupport::failureOf(resolver.install(kIdentity)), said);
    QCOMPARE(testsupport::failureOf(resolver.makeNew(false)), said);
    // The count shows that nothing was written at all, not even the same bytes again.
    QCOMPARE(secrets->writeCount(), writes);
    QCOMPARE(stored(), damaged);

    // With the user's word, a recovered identity replaces it.
    testsupport::waitFor(resolver.install(kIdentity, true));
    QCOMPARE(stored(), kIdentity.toUtf8());
    QCOMPARE(testsupport::waitFor(resolver.lookup()).status, BackupIdentity::Lookup::Status::found);
    // A new key never replaces a stored one.
    testsupport::waitFor(resolver.makeNew(true));
    // The agreement covers an item that holds no key. With a good identity in place the call
    // succeeds and leaves it alone.
    QCOMPARE(stored(), kIdentity.toUtf8());

    // Or a new key does, also at the user's word.
    secrets->write(BackupIdentity::keyringService, BackupIdentity::keyringAccount, damaged);
    // The damaged item had to be put back first; with kIdentity still stored this call would have
    // changed nothing.
    testsupport::waitFor(resolver.makeNew(true));
    QVERIFY(looksLikeAgeIdentity(QString::fromUtf8(stored())));
}

// Creating a key is right only when the keyring has clearly answered that there is none. A failed
// read, a refused write and an unreadable item are each tried, because a new key in place of the
// old one would make earlier backups impossible to open.
void TestBackupKeys::resolverMakesAKeyOnlyWhenNoneIsStored()
{
    auto secrets = std::make_shared<testsupport::MemorySecretStore>();
    const BackupIdentity::Resolver resolver(std::make_shared<BackupIdentity::KeyringStore>(secrets),
                                            tools());

    // Unreadable: never replaced by a new key.
    secrets->failReads = true;
    const QString unreadable = testsupport::failureOf(resolver.loadOrCreateRecipient());
    QVERIFY2(unreadable.startsWith(
                 QStringLiteral("could not read the backup identity from the keyring: ")),
             qPrintable(unreadable));
    // Had the failed read been taken for "no key stored", this count would already be one.
    QCOMPARE(secrets->writeCount(), 0);
    // Nor written over by an identity brought back from the cloud.
    QVERIFY(testsupport::failureOf(resolver.install(kIdentity))
                .startsWith(QStringLiteral("could not read the backup identity")));
    QCOMPARE(secrets->writeCount(), 0);
    secrets->failReads = false;

    // Absent, and the keyring refuses to keep the new one.
    secrets->failWrites = true;
    QCOMPARE(testsupport::failureOf(resolver.loadOrCreateRecipient()),
             QStringLiteral("could not persist the backup identity to the keyring"));
    // The key that could not be kept is not held in memory either, so no backup can be encrypted
    // to an identity that would be lost at the next start.
    QVERIFY(!testsupport::waitFor(resolver.loadIdentity()));
    secrets->failWrites = false;

    // Absent: made once, then the same one every time.
    const QString first = testsupport::waitFor(resolver.loadOrCreateRecipient());
    QVERIFY(first.startsWith(QStringLiteral("age1")));
    const std::optional<QString> stored = testsupport::waitFor(resolver.loadIdentity());
    QVERIFY(stored && stored->startsWith(QStringLiteral("AGE-SECRET-KEY-1")));
    QCOMPARE(testsupport::waitFor(resolver.loadOrCreateRecipient()), first);
    // One write for the two successful calls: the first made the key, the second found it. The
    // attempt refused earlier is not counted.
    QCOMPARE(secrets->writeCount(), 1);

    // An item that is not text is there all the same: not replaced.
    secrets->write(BackupIdentity::keyringService, BackupIdentity::keyringAccount, "\xff\xfe");
    // These two bytes are not valid UTF-8. The resolver reports an error instead of treating the
    // item as missing, and the bytes stay as they were.
    QVERIFY(!testsupport::failureOf(resolver.loadOrCreateRecipient()).isEmpty());
    QCOMPARE(secrets->read(BackupIdentity::keyringService, BackupIdentity::keyringAccount).data,
             QByteArray("\xff\xfe"));
}

// Needs a keyring without a backup identity, since the first lookup must find nothing. It writes
// to that keyring and leaves kIdentity in it, so it is meant for a session of its own and not for
// a user's desktop.
void TestBackupKeys::realKeyringKeepsTheIdentity()
{
    // Also true when the variable is not set at all, so the test is skipped and not failed where
    // there is no bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus with gnome-keyring (tst_backupkeys_keyring)");
    const BackupIdentity::Resolver resolver(std::make_shared<BackupIdentity::KeyringStore>(
                                                std::make_shared<platform::LibsecretStore>()),
                                            tools());
    QCOMPARE(testsupport::waitFor(resolver.lookup()).status,
             BackupIdentity::Lookup::Status::notFound);
    const QString recipient = testsupport::waitFor(resolver.loadOrCreateRecipient());
    const BackupIdentity::Lookup stored = testsupport::waitFor(resolver.lookup());
    QCOMPARE(stored.status, BackupIdentity::Lookup::Status::found);
    // Derives the recipient again from what the keyring gave back, which shows that the secret was
    // stored whole and belongs to the recipient returned at creation.
    QCOMPARE(testsupport::waitFor(BackupIdentity::recipient(tools(), stored.identity)), recipient);

    // Read back by a new store, as after a restart.
    const BackupIdentity::Resolver again(std::make_shared<BackupIdentity::KeyringStore>(
                                             std::make_shared<platform::LibsecretStore>()),
                                         tools());
    QCOMPARE(testsupport::waitFor(again.loadOrCreateRecipient()), recipient);
    // No agreement is needed here: a recovered identity may replace a stored one that is a proper
    // key. Only an unreadable item or one that holds no key stops it.
    testsupport::waitFor(again.install(kIdentity));
    // Asked through the first resolver, which had found another identity before, so this shows
    // that it reads the keyring anew and does not answer from memory.
    QCOMPARE(testsupport::waitFor(resolver.loadIdentity()), std::optional<QString>(kIdentity));
}

QTEST_GUILESS_MAIN(TestBackupKeys)
#include "tst_backupkeys.moc"
