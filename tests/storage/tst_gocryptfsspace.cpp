// The encrypted Runner space for real: gocryptfs through FUSE on a temporary folder standing
// for an external disk, its passphrase in a real gnome-keyring (run through with-keyring.sh as
// tst_gocryptfsspace_keyring). Skips, saying why, where FUSE or the tools are missing.

#include "storage/EncryptedSpaceCreation.h"
#include "storage/EncryptedVolume.h"

#include "platform/MountTable.h"
#include "platform/Preferences.h"
#include "platform/linux/LibsecretStore.h"
#include "platform/linux/SpawnProcessRunner.h"
#include "support/Files.h"
#include "support/ManualSleeper.h"
#include "support/MemorySecretStore.h"
#include "support/WaitFor.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using storage::EncryptedSpaceCreation;
using storage::EncryptedVolume;

namespace {

// Ties the pieces of both tests together: it is the uuid in the added findmnt row and the account
// name of the key in the secret store, and the second test also writes it under configKey. All of
// these have to be the same value for the unlock to find its key.
const QString diskUuid = QStringLiteral("0d15c0de-7e57-4a11-b0b0-5ca1ab1e0001");

// The real tools, except that findmnt also lists the temporary folder as a mounted disk with
// a file-system UUID (a folder is no file system of its own).
class StandInDiskRunner final : public core::ProcessRunner {
public:
    // Has to be set before the first findmnt call, since the added row takes its target from here
    // on each listing.
    QString diskPath;

    QCoro::Task<core::ProcessResult> run(core::ToolRun request) override
    {
        // Compared before the next line moves the request away; afterwards its program can no
        // longer be relied on.
        const bool listing = request.program == platform::MountTable::findmntProgram;
        auto real = m_real.run(std::move(request));
        core::ProcessResult result = co_await std::move(real);
        // A failed findmnt goes through unchanged, so the caller still sees the failure and not an
        // invented table.
        if (listing && result.succeeded()) {
            QJsonObject table = QJsonDocument::fromJson(result.standardOutput).object();
            // toArray() gives a copy, which is why the extended list has to be put back into the
            // table below. The machine's own rows stay in front of the added one.
            QJsonArray rows = table.value(u"filesystems").toArray();
            rows.append(QJsonObject{{u"target"_qs, diskPath},
                                    {u"source"_qs, u"/dev/sdz1"_qs},
                                    {u"fstype"_qs, u"ext4"_qs},
                                    {u"options"_qs, u"rw,relatime"_qs},
                                    {u"uuid"_qs, diskUuid},
                                    {u"label"_qs, u"Stand-in"_qs},
                                    {u"avail"_qs, 100e9}});
            table.insert(u"filesystems"_qs, rows);
            result.standardOutput = QJsonDocument(table).toJson();
        }
        co_return result;
    }

private:
    platform::SpawnProcessRunner m_real;
};

// Gives the reason for skipping, or nullopt when the tests can run. The tools are checked before
// the device, and the first obstacle found is the one reported.
std::optional<QString> fuseUnavailable()
{
    for (const char* tool : {"/usr/bin/gocryptfs", "/usr/bin/fusermount3"}) {
        if (::access(tool, X_OK) != 0)
            return QString::fromLatin1(tool) + u" is not installed (scripts/setup.sh installs it)";
    }
    // Opened for real and not just looked up: in a container the node may exist while opening it
    // is refused.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return u"/dev/fuse cannot be opened here (no FUSE in this machine or container)"_qs;
    ::close(fuse);
    return std::nullopt;
}

// The result is dropped on purpose of use: cleanup() calls this again for folders a test has
// already unmounted, where fusermount3 fails.
void unmount(const QString& mountPoint)
{
    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.program = EncryptedVolume::fusermountProgram;
    // With -z the mount is detached at once even if something still has a file open in it; "--"
    // keeps a path from being read as an option.
    request.arguments = {u"-u"_qs, u"-z"_qs, u"--"_qs, mountPoint};
    request.mergeOutput = true;
    request.timeLimit = std::chrono::seconds(10);
    testsupport::waitFor(runner.run(request));
}

// The gocryptfs serving the mount point, found through /proc.
std::optional<pid_t> daemonServing(const QString& mountPoint)
{
    QDirIterator processes(u"/proc"_qs, QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        bool numeric = false;
        // "/proc/4711" ends in a number and is a process; "/proc/self" or "/proc/sys" fails the
        // conversion and is passed over.
        const pid_t pid = pid_t(folder.section(u'/', -1).toInt(&numeric));
        if (!numeric)
            continue;
        // The kernel separates the arguments with NUL bytes. A kernel thread or a process that is
        // dead but not yet reaped has an empty command line and so never matches.
        const QList<QByteArray> words = testsupport::fileContents(folder + u"/cmdline").split('\0');
        // The mount point must be a whole argument, so a gocryptfs serving another folder, such as
        // by-hand, is not taken for this one. encodeName gives the path in the bytes used on the
        // command line.
        if (!words.isEmpty() && words.first().endsWith("gocryptfs") &&
            words.contains(QFile::encodeName(mountPoint)))
            return pid;
    }
    return std::nullopt;
}

// Runs the real gocryptfs with `input` on its standard input; its exit status.
int runGocryptfs(const QStringList& arguments, const QString& input)
{
    platform::SpawnProcessRunner runner;
    core::ToolRun request;
    request.title = QStringLiteral("gocryptfs");
    request.program = EncryptedVolume::gocryptfsProgram;
    request.arguments = arguments;
    // The passphrase goes through standard input and so does not show up in the process list.
    // Callers append the line end themselves.
    request.standardInput = input.toUtf8();
    request.mergeOutput = true;
    request.timeLimit = std::chrono::seconds(60);
    const core::ProcessResult result = testsupport::waitFor(runner.run(request));
    // When mounting, gocryptfs goes to the background once the mount is ready, so 0 means that the
    // folder can be read at once.
    return result.exitCode;
}

// Looks at file contents, not names. A missing folder also gives false, so a caller has to make
// sure first that the folder exists.
bool anyFileHolds(const QString& folder, const QByteArray& text)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        if (testsupport::fileContents(files.next()).contains(text))
            return true;
    }
    return false;
}

} // namespace

class TestGocryptfsSpace final : public QObject {
    Q_OBJECT
private slots:
    void createdSpaceHidesDataAndUnlocksAgain();
    void spaceOfAnEarlierVersionOpensWithTheSavedLine();
    void cleanup();

private:
    // Keeps its value after a test, so cleanup() may unmount the same folder twice; unmount()
    // tolerates that.
    QString m_mountPoint;
};

void TestGocryptfsSpace::cleanup()
{
    // Still empty if the first test was skipped before it chose a folder.
    if (!m_mountPoint.isEmpty())
        unmount(m_mountPoint);
}

void TestGocryptfsSpace::createdSpaceHidesDataAndUnlocksAgain()
{
    if (const std::optional<QString> reason = fuseUnavailable())
        QSKIP(qPrintable(u"FUSE is unavailable: "_qs + *reason));
    // The real keyring is reached over the session bus. The other test keeps its key in memory and
    // needs no such check.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus with gnome-keyring (tst_gocryptfsspace_keyring)");

    const QString root = testsupport::freshTestFolder(u"real"_qs);
    StandInDiskRunner runner;
    runner.diskPath = root + u"/external";
    QDir().mkpath(runner.diskPath);
    m_mountPoint = root + u"/mnt/Velmora";
    platform::LibsecretStore secrets;
    // The UUID is the same in each run, so a key left from an earlier one would sit under the same
    // name. After this, the key read below comes from this creation.
    QVERIFY(secrets.removeAll(EncryptedVolume::keychainService).ok);
    platform::Preferences defaults;
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    QStringList logLines;
    EncryptedVolume::Dependencies dependencies;
    dependencies.processes = &runner;
    dependencies.secrets = &secrets;
    dependencies.defaults = &defaults;
    dependencies.log = [&logLines](const QString& line) { logLines.append(line); };
    dependencies.sleeper = &sleeper;
    dependencies.mountPoint = m_mountPoint;
    // The volume gets pointers to the locals above and a log function that refers to logLines.
    // They are declared before it and therefore destroyed after it; keep that order.
    EncryptedVolume volume(std::move(dependencies));

    // Created on the stand-in disk with a fresh phrase.
    const storage::RecoveryPhrase phrase = storage::RecoveryPhrase::generate();
    EncryptedSpaceCreation creation(volume, runner, defaults);
    const std::optional<QString> store =
        testsupport::waitFor(creation.create(runner.diskPath, phrase));
    QVERIFY2(store, qPrintable(creation.flowError()));
    // The store is a folder inside the mount, not the mount point: <root>/mnt/Velmora/Velmora.
    QCOMPARE(*store, m_mountPoint + u"/Velmora");
    QVERIFY(testsupport::waitFor(volume.isMounted()));
    QCOMPARE(testsupport::waitFor(volume.mountedVolumeUUID()), std::optional(diskUuid));

    // The key is in the keyring, under the disk's UUID.
    const platform::SecretStore::ReadResult key =
        secrets.read(EncryptedVolume::keychainService, diskUuid);
    QVERIFY2(key.ok(), qPrintable(key.error));
    QCOMPARE(key.data, phrase.passphrase().toUtf8());

    // What is written through the space cannot be read in the encrypted folder.
    const QByteArray secretText = "the Runner's private notes 7f3a9";
    testsupport::writeFile(*store + u"/buckets/notes/index.html", secretText);
    const QString cipher = runner.diskPath + u"/Velmora.gocryptfs";
    // Proves that the encrypted folder is where the searches below look; in a wrong folder they
    // would find nothing and pass.
    QVERIFY(QFile::exists(cipher + u"/gocryptfs.conf"));
    QVERIFY(!anyFileHolds(cipher, secretText));
    QVERIFY(!anyFileHolds(cipher, phrase.passphrase().toUtf8()));
    QDirIterator names(cipher, QDir::AllEntries | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (names.hasNext()) {
        const QString name = names.next().section(u'/', -1);
        // File names are data too: the two folders and the file written above must not appear
        // under their plain names.
        QVERIFY2(name != u"buckets" && name != u"notes" && name != u"index.html", qPrintable(name));
    }

    // Locked; the line the user saved opens it by hand, with gocryptfs alone.
    unmount(m_mountPoint);
    QVERIFY(!testsupport::waitFor(volume.isMounted()));
    const QString byHand = root + u"/by-hand";
    QVERIFY(QDir().mkpath(byHand));
    // Mounted on a folder of its own, past EncryptedVolume and the keyring, with just the
    // displayed line and a line end as input.
    QCOMPARE(runGocryptfs({u"-q"_qs, u"--"_qs, cipher, byHand}, phrase.display() + u'\n'), 0);
    QCOMPARE(testsupport::fileContents(byHand + u"/Velmora/buckets/notes/index.html"), secretText);
    unmount(byHand);

    // Opened again before provisioning, from the keyring alone.
    QVERIFY(!QFile::exists(*store + u"/buckets/notes/index.html"));
    testsupport::waitFor(volume.unlockAndWaitIfConfigured());
    QVERIFY2(logLines.contains(u"volume-unlock: mount confirmed at "_qs + m_mountPoint),
             qPrintable(logLines.join(u'\n')));
    QCOMPARE(testsupport::fileContents(*store + u"/buckets/notes/index.html"), secretText);
    // The first word is enough: a line holding the phrase would contain it whether the words are
    // joined by blanks or dashes.
    for (const QString& line : logLines)
        QVERIFY2(!line.contains(phrase.words().first()), qPrintable(line));

    // Its gocryptfs killed while hosting runs: the heal notices and opens it again.
    const std::optional<pid_t> daemon = daemonServing(m_mountPoint);
    QVERIFY(daemon);
    // SIGKILL cannot be caught, so gocryptfs has no chance to unmount and leaves a mount without a
    // server behind.
    QCOMPARE(::kill(*daemon, SIGKILL), 0);
    // kill() only sends the signal; the process disappears a little later, hence the polling.
    QTRY_VERIFY(!daemonServing(m_mountPoint));
    QVERIFY(!testsupport::waitFor(volume.isMounted()));
    QStringList heard;
    QVERIFY(testsupport::waitFor(
        volume.healIfNeeded(true, [&heard](const QString& text) { heard.append(text); }, {})));
    // The status texts may still be arriving after healIfNeeded has answered, so both are awaited
    // for up to 20 seconds before the last one is compared.
    QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, 20000);
    QCOMPARE(heard.last(), EncryptedVolume::unlockedStatus);
    QCOMPARE(testsupport::fileContents(*store + u"/buckets/notes/index.html"), secretText);
}

// A space made by an earlier version, whose passphrase joins the words with "-": the
// automatic unlock still opens it, and from then on the saved line (blanks) opens it by hand.
void TestGocryptfsSpace::spaceOfAnEarlierVersionOpensWithTheSavedLine()
{
    if (const std::optional<QString> reason = fuseUnavailable())
        QSKIP(qPrintable(u"FUSE is unavailable: "_qs + *reason));
    const QString root = testsupport::freshTestFolder(u"earlier"_qs);
    StandInDiskRunner runner;
    runner.diskPath = root + u"/external";
    const QString cipher = runner.diskPath + u"/Velmora.gocryptfs";
    QVERIFY(QDir().mkpath(cipher));
    const storage::RecoveryPhrase phrase = storage::RecoveryPhrase::generate();
    const QString earlier = phrase.words().join(u'-');
    QCOMPARE(runGocryptfs({u"-init"_qs, u"-q"_qs, u"--"_qs, cipher}, earlier + u'\n'), 0);
    m_mountPoint = root + u"/mnt/Velmora";
    testsupport::MemorySecretStore secrets;
    QVERIFY(secrets.write(EncryptedVolume::keychainService, diskUuid, earlier.toUtf8()).ok);
    platform::Preferences defaults;
    // No EncryptedSpaceCreation runs here, so the test itself supplies what the unlock needs: the
    // key in the store and the disk's UUID in the preferences.
    defaults.setText(EncryptedVolume::configKey, diskUuid);
    testsupport::ManualSleeper sleeper;
    sleeper.setAutoAdvance(true);
    EncryptedVolume::Dependencies dependencies;
    dependencies.processes = &runner;
    dependencies.secrets = &secrets;
    dependencies.defaults = &defaults;
    dependencies.sleeper = &sleeper;
    dependencies.mountPoint = m_mountPoint;
    EncryptedVolume volume(std::move(dependencies));

    testsupport::waitFor(volume.unlockAndWaitIfConfigured());
    QVERIFY(testsupport::waitFor(volume.isMounted()));
    // The unlock has replaced the stored key: "a-b-c" went in and "a b c" is there now.
    QCOMPARE(secrets.read(EncryptedVolume::keychainService, diskUuid).data,
             phrase.display().toUtf8());
    unmount(m_mountPoint);
    const QString byHand = root + u"/by-hand";
    QVERIFY(QDir().mkpath(byHand));
    // Shows that the encrypted folder itself accepts the new form, not merely that the stored
    // entry was rewritten.
    QCOMPARE(runGocryptfs({u"-q"_qs, u"--"_qs, cipher, byHand}, phrase.display() + u'\n'), 0);
    unmount(byHand);
}

// Runs on a QCoreApplication, so no display is needed. The moc include below belongs to the
// Q_OBJECT class, which is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestGocryptfsSpace)
#include "tst_gocryptfsspace.moc"
