// What a launch, a provisioning of the guest disk and a save leave in a fresh home: nothing
// another user of the computer can read, down to the disk image a child process writes.

#include "hosting/ProvisioningFixture.h"

#include "hosting/DiskImageLease.h"
#include "hosting/GuestStorage.h"
#include "hosting/SerialLogSink.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "runners/RunnerConfig.h"
#include "storage/RunnerDataFolder.h"
#include "support/WaitFor.h"

#include <QDirIterator>
#include <QTest>

#include <sys/stat.h>

namespace {

// Every entry below `folder` that another user could read (a file) or list (a folder): its own
// mode lets group or others in, and so does every folder on the way down from `folder`.
void collectExposed(const QString& folder, QStringList& exposed)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || S_ISLNK(info.st_mode))
            continue;
        const bool isFolder = S_ISDIR(info.st_mode);
        const mode_t open = isFolder ? (S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) : (S_IRGRP | S_IROTH);
        if ((info.st_mode & open) != 0)
            exposed.append(path + u" (" + QString::number(info.st_mode & 07777, 8) + u')');
        // A folder that lets nobody else through hides what it holds.
        if (isFolder && (info.st_mode & (S_IXGRP | S_IXOTH)) != 0)
            collectExposed(path, exposed);
    }
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777)
                                                                     : mode_t(-1);
}

} // namespace

class TestPrivateFiles final : public QObject {
    Q_OBJECT
private slots:
    void launchProvisioningAndSaveLeaveNothingForOthers();
};

void TestPrivateFiles::launchProvisioningAndSaveLeaveNothingForOthers()
{
    const QString appSupport = platform::Paths::applicationSupport();

    // A launch: the Runners' data folder, the setup log, the preferences and what a start of
    // the machine writes beside its disk and in the data folder.
    const QString dataDir =
        hosting::GuestStorage::prepareHostDataDir(hosting::GuestStorage::Environment(), appSupport);
    storage::RunnerDataFolder dataFolder(dataDir);
    hosting::SetupLog log;
    log.log(QStringLiteral("launch"));
    platform::Preferences preferences(platform::Paths::preferencesFile());
    preferences.setBool(QStringLiteral("autoStartOstrel"), true);

    // A provisioning into the application's own folders: the download, its cached copy and
    // the disk that dd unpacks.
    provisioningtest::Fixture f(QStringLiteral("private"));
    const QString guestDir = hosting::GuestStorage::defaultInternalDir(appSupport);
    hosting::GuestProvisioner::Tools tools;
    tools.session = &f.session;
    tools.processes = &f.processes;
    tools.sleeper = &f.sleeper;
    tools.log = &log;
    testsupport::waitFor(hosting::GuestProvisioner::provision(
        f.manifestURL(), guestDir,
        hosting::GuestStorage::sourceDir(hosting::GuestStorage::Environment(), appSupport),
        f.resources, hosting::GuestProvisioner::imageCacheDir(appSupport), {}, tools));

    hosting::SerialLogSink serial(guestDir + u"/serial-console.log");
    serial.write(QStringLiteral("boot\n"));
    const QString dockerDisk = hosting::DockerDisk::url(dataDir);
    hosting::DockerDisk::ensureExists(dockerDisk, 1 << 20);

    // A save of a Runner's configuration.
    const RunnerConfigFile config(dataFolder, QStringLiteral("web"));
    config.writeBytes(R"({"requestFields": {"DB_PASSWORD": "hunter2"}})");

    for (const QString& file :
         QStringList{guestDir + u'/' + hosting::GuestProvisioner::diskFileName, log.fileURL(),
          guestDir + u"/serial-console.log", dockerDisk, platform::Paths::preferencesFile(),
          config.path()}) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(modeOf(file), mode_t(0600));
    }
    for (const QString& folder : QStringList{appSupport + u"/Tarnwick", appSupport + u"/Velmora",
                                  QFileInfo(log.fileURL()).path(),
                                  QFileInfo(platform::Paths::preferencesFile()).path()})
        QCOMPARE(modeOf(folder), mode_t(0700));

    // The user's own folders (home and the XDG ones) are as the user keeps them; below them
    // nothing of this application is open to others.
    QStringList exposed;
    for (const QString& root : QStringList{platform::Paths::home(), platform::Paths::applicationSupport(),
                                platform::Paths::config(), platform::Paths::logs(),
                                platform::Paths::caches()})
        collectExposed(root, exposed);
    QCOMPARE(exposed, QStringList());
}

QTEST_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
