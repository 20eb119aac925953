// The guest folder is taken only from where this user put it, and the files the host writes
// into it never follow a link (or stall on a FIFO) put in their place.
#include "core/AtomicFile.h"
#include "hosting/DiskImageLease.h"
#include "hosting/RuntimeModel.h"
#include "hosting/SerialLogSink.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace hosting;
using testsupport::fileContents;
using testsupport::freshFolder;
using testsupport::writeFile;

namespace {

// Writes both images, which is what the columns below mean by a folder that "holds".
void putImages(const QString& folder)
{
    writeFile(folder + u"/ubuntu.img", "disk");
    writeFile(folder + u"/seed.img", "seed");
}

} // namespace

class TestGuestFolder final : public QObject {
    Q_OBJECT
private slots:
    void guestFolderComesFromTrustedPlacesOnly_data();
    void guestFolderComesFromTrustedPlacesOnly();
    void filesInTheGuestFolderNeverFollowLinks_data();
    void filesInTheGuestFolderNeverFollowLinks();
    void fifoInPlaceOfTheSerialLogDoesNotStall();
};

void TestGuestFolder::guestFolderComesFromTrustedPlacesOnly_data()
{
    QTest::addColumn<bool>("explicitGiven");
    QTest::addColumn<bool>("explicitHolds");
    QTest::addColumn<bool>("ownHolds");
    QTest::addColumn<bool>("workingHolds");
    // The name of the winning folder; the test turns it into a path, because the paths are known
    // only when the row runs.
    QTest::addColumn<QString>("expected"); // "explicit", "own"

    QTest::newRow("working folder is never used") << false << false << false << true << "own";
    QTest::newRow("working folder over own") << false << false << true << true << "own";
    QTest::newRow("explicit with images") << true << true << true << true << "explicit";
    QTest::newRow("explicit empty, own holds") << true << false << true << true << "own";
    // With no images in either candidate the explicit folder still wins over the user's own.
    // Without an explicit folder the answer is the own one even when it is empty, as in the first
    // row.
    QTest::newRow("explicit empty, nothing anywhere")
        << true << false << false << true << "explicit";
}

void TestGuestFolder::guestFolderComesFromTrustedPlacesOnly()
{
    QFETCH(bool, explicitGiven);
    QFETCH(bool, explicitHolds);
    QFETCH(bool, ownHolds);
    QFETCH(bool, workingHolds);
    QFETCH(QString, expected);

    const QString root = freshFolder(QStringLiteral("guestfolder-resolve"));
    const QString own = platform::Paths::applicationSupport() + u"/Tarnwick/guest-build";
    // This folder is not under the fresh root and is the same for every row, so images put there
    // by an earlier row must go first.
    QDir(own).removeRecursively();
    if (ownHolds)
        putImages(own);
    const QString explicitDir = root + u"/explicit";
    QDir().mkpath(explicitDir);
    if (explicitHolds)
        putImages(explicitDir);
    // Another user's folder that happens to be the working folder.
    const QString working = root + u"/shared-tmp";
    QDir().mkpath(working);
    if (workingHolds)
        putImages(working + u"/guest-build");
    const QString before = QDir::currentPath();
    // The images lie in "guest-build" below the working folder, where a lookup by relative path
    // would find them.
    QVERIFY(QDir::setCurrent(working));

    const QString found = RuntimeModel::resolveGuestDir(
        explicitGiven ? std::optional<QString>(explicitDir) : std::nullopt);
    // Restored before the comparison: a failing QCOMPARE returns at once and would leave later
    // rows running in this folder.
    QDir::setCurrent(before);
    QCOMPARE(found, expected == u"explicit" ? explicitDir : own);
}

void TestGuestFolder::filesInTheGuestFolderNeverFollowLinks_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("serial log") << "serial";
    QTest::newRow("lease") << "lease";
    QTest::newRow("docker disk") << "docker";
}

void TestGuestFolder::filesInTheGuestFolderNeverFollowLinks()
{
    QFETCH(QString, file);
    // The row's value names the folder, so each row starts with its own link and its own target.
    const QString root = freshFolder(file);
    const QString outside = root + u"/outside.txt";
    writeFile(outside, "precious");
    const QString guest = root + u"/data/guest";
    QDir().mkpath(guest);
    const QString disk = guest + u"/ubuntu.img";

    QString linkPath;
    if (file == u"serial")
        linkPath = guest + u"/serial-console.log";
    else if (file == u"lease")
        linkPath = DiskImageLease::lockFilePath(disk);
    else
        linkPath = DockerDisk::url(root + u"/data");
    // For the Docker row the parent is data/system, which nothing has made yet, and a link cannot
    // be created in a missing folder.
    QDir().mkpath(QFileInfo(linkPath).absolutePath());
    QVERIFY(QFile::link(outside, linkPath));

    if (file == u"serial") {
        // The sink is expected to swallow the refusal: nothing is thrown here, and the proof is
        // the untouched target below. The inner scope destroys the sink before the target is read.
        SerialLogSink sink(linkPath);
        sink.write(QStringLiteral("guest output\n"));
    } else if (file == u"lease") {
        QVERIFY_THROWS_EXCEPTION(DiskImageLease::LeaseError, DiskImageLease lease(disk));
    } else {
        // Without a refusal the size of 1 MiB would be applied through the link and stretch the
        // eight bytes of the target.
        QVERIFY_THROWS_EXCEPTION(core::FileError, DockerDisk::ensureExists(linkPath, 1024 * 1024));
    }
    QCOMPARE(fileContents(outside), QByteArray("precious"));
    // The link itself must survive too; deleting it and writing a real file in its place would
    // also have kept the target intact.
    QVERIFY(QFileInfo(linkPath).isSymLink());
}

void TestGuestFolder::fifoInPlaceOfTheSerialLogDoesNotStall()
{
    const QString path = freshFolder(QStringLiteral("guestfolder-fifo")) + u"/serial-console.log";
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opening a FIFO for writing without a reader would block here for good.
    SerialLogSink sink(path);
    // Writing must return as well, although no reader ever opens the other end.
    sink.write(QStringLiteral("guest output\n"));
    struct stat st {};
    // lstat looks at the entry without opening it, and shows that the sink did not replace the
    // FIFO with a regular file.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

QTEST_GUILESS_MAIN(TestGuestFolder)
#include "tst_guestfolder.moc"
