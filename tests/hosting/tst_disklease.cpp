/*
 * Checks that a disk image can be leased by one holder at a time, within this process and across
 * processes, and then the clean-shutdown marker and the sparse Docker disk kept by the same
 * header. For the cross-process cases the program starts itself again: main hands the two child
 * modes to childMain, and the child answers through its exit code and, when it holds a lease, a
 * line of output. Each test works in a folder it gets from freshFolder under a name of its own, so
 * no test meets the lock files or markers of another.
 */
#include "core/AtomicFile.h"
#include "hosting/DiskImageLease.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace hosting;
using testsupport::fileContents;
using testsupport::freshFolder;

namespace {

// Exit codes of the child modes below.
constexpr int kLeased = 0;
constexpr int kInUse = 3;
constexpr int kOtherError = 4;

// Runs this test program as a second process: "--try-lease <disk>" takes a lease and exits
// at once; "--hold-lease <disk>" takes it, says "held" and keeps it until its input closes.
int childMain(const std::string& mode, const QString& disk)
{
    // The lease is a local of the try block: a refusal leaves the constructor as a LeaseError, and
    // a granted lease is given up when the block is left, before the exit code reaches the parent.
    try {
        DiskImageLease lease(disk);
        if (mode == "--hold-lease") {
            // The flush in std::endl matters, since output to a pipe is buffered: without it the
            // parent would wait for "held" while this process waits for its input to close.
            std::cout << "held" << std::endl;
            std::string line;
            std::getline(std::cin, line);
        }
        return kLeased;
    } catch (const DiskImageLease::LeaseError& error) {
        std::cout << error.what() << std::endl;
        // The two kinds of failure get separate codes so that a parent expecting "in use" does not
        // pass on a lock file that merely failed to open.
        return error.kind() == DiskImageLease::LeaseError::Kind::AlreadyInUse ? kInUse
                                                                              : kOtherError;
    }
}

// Returns the child's exit code, or -1 when it did not start, ran past 30 seconds or crashed. No
// child mode returns -1, so such a run fails the comparison whichever code the test expected.
int tryLeaseInChild(const QString& disk)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--try-lease"), disk});
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        return -1;
    return child.exitCode();
}

bool isOpen(int fd)
{
    // F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails when the
    // number is not open.
    return ::fcntl(fd, F_GETFD) != -1;
}

} // namespace

class TestDiskLease final : public QObject {
    Q_OBJECT
private slots:
    void secondLeaseInTheSameProcessIsRefused();
    void leaseExcludesAnotherProcess();
    void anotherProcessExcludesThisOne();
    void releasingTwiceClosesOnce();
    void missingFolderGivesOpenFailed();
    void cleanShutdownMarker();
    void markerThatCannotBeRemovedFailsTheStart();
    void dockerDiskIsSparse();
    void dockerDiskFolderThatCannotBeMadeFails();
};

void TestDiskLease::secondLeaseInTheSameProcessIsRefused()
{
    const QString disk = freshFolder(QStringLiteral("lease-same")) + u"/ubuntu.img";
    // Kept on the heap and alive to the end of the test, so the leases taken below depend on
    // release() alone and not on this object being destroyed.
    auto first = std::make_unique<DiskImageLease>(disk);
    QCOMPARE(DiskImageLease::lockFilePath(disk), disk + u".vm-lock");
    QVERIFY(QFileInfo::exists(disk + u".vm-lock"));

    try {
        // A refusal must come from the constructor. If it returned, QFAIL would record the failure
        // and leave the test.
        DiskImageLease second(disk);
        QFAIL("a second lease on a held disk was granted");
    } catch (const DiskImageLease::LeaseError& error) {
        QCOMPARE(error.kind(), DiskImageLease::LeaseError::Kind::AlreadyInUse);
        QCOMPARE(error.description(), u"Ostrel disk is already in use: " + disk);
    }

    first->release();
    QVERIFY(QFileInfo::exists(disk + u".vm-lock")); // the file stays; only its lock went
    DiskImageLease again(disk);

    // Discarding a lease releases it too.
    QVERIFY_THROWS_EXCEPTION(DiskImageLease::LeaseError, DiskImageLease{disk});
    // Needed before the next block: while "again" holds the disk, the scoped lease would be
    // refused like the one above.
    again.release();
    {
        DiskImageLease scoped(disk);
    }
    DiskImageLease afterScope(disk);
}

void TestDiskLease::leaseExcludesAnotherProcess()
{
    const QString disk = freshFolder(QStringLiteral("lease-parent-holds")) + u"/ubuntu.img";
    // Run first as a control: it shows that the child mode can take a lease here, so the kInUse
    // below can only come from the lease held by this process.
    QCOMPARE(tryLeaseInChild(disk), kLeased); // nothing holds it yet

    DiskImageLease lease(disk);
    QCOMPARE(tryLeaseInChild(disk), kInUse);
    lease.release();
    QCOMPARE(tryLeaseInChild(disk), kLeased);
}

void TestDiskLease::anotherProcessExcludesThisOne()
{
    const QString disk = freshFolder(QStringLiteral("lease-child-holds")) + u"/ubuntu.img";
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-lease"), disk});
    QVERIFY(child.waitForStarted(30000));
    // Waiting for the child's line settles the order. Without it this process could try the disk
    // before the child has its lease, and would be granted it.
    QVERIFY(child.waitForReadyRead(30000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("held"));

    QVERIFY_THROWS_EXCEPTION(DiskImageLease::LeaseError, DiskImageLease{disk});

    // End of input makes getline return in the child, which then leaves its try block and returns
    // kLeased.
    child.closeWriteChannel(); // the child lets go and exits
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), kLeased);
    DiskImageLease lease(disk);
}

void TestDiskLease::releasingTwiceClosesOnce()
{
    const QString disk = freshFolder(QStringLiteral("lease-twice")) + u"/ubuntu.img";
    DiskImageLease lease(disk);
    lease.release();
    // The lowest free descriptor is the one the lease just closed: a second close would hit
    // this unrelated file.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    lease.release();
    QVERIFY(isOpen(other));
    ::close(other);
}

void TestDiskLease::missingFolderGivesOpenFailed()
{
    // Nothing makes "nowhere", so opening the lock file fails with ENOENT. Its value is 2, the
    // number spelled out in the expected description.
    const QString disk = freshFolder(QStringLiteral("lease-missing")) + u"/nowhere/ubuntu.img";
    try {
        DiskImageLease lease(disk);
        QFAIL("a lease in a missing folder was granted");
    } catch (const DiskImageLease::LeaseError& error) {
        QCOMPARE(error.kind(), DiskImageLease::LeaseError::Kind::OpenFailed);
        QCOMPARE(error.errorNumber(), ENOENT);
        QCOMPARE(error.description(), u"Could not open Ostrel disk " + disk + u" (errno 2).");
    }
}

void TestDiskLease::cleanShutdownMarker()
{
    const QString dir = freshFolder(QStringLiteral("lease-marker"));
    const QString disk = dir + u"/ubuntu.img";
    const QString marker = disk + u".clean-shutdown";
    QCOMPARE(DiskImageSafety::markerPath(disk), marker);

    DiskImageSafety::markDirty(disk); // no marker is no error
    QVERIFY(!QFileInfo::exists(marker));

    // The 890 milliseconds are dropped, not rounded: the marker says 05:06:07Z.
    DiskImageSafety::markClean(disk, QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 890), Qt::UTC));
    QCOMPARE(fileContents(marker),
             QByteArray("version=1\nstatus=clean\nstopped_utc=2025-03-04T05:06:07Z\n"));
    DiskImageSafety::markClean(disk, QDateTime(QDate(2025, 3, 4), QTime(6, 0, 0), Qt::UTC));
    QCOMPARE(fileContents(marker),
             QByteArray("version=1\nstatus=clean\nstopped_utc=2025-03-04T06:00:00Z\n"));
    // Written by replacement: nothing but the marker is left in the folder.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("ubuntu.img.clean-shutdown")});

    DiskImageSafety::markDirty(disk);
    QVERIFY(!QFileInfo::exists(marker));
}

void TestDiskLease::markerThatCannotBeRemovedFailsTheStart()
{
    const QString disk = freshFolder(QStringLiteral("lease-stuck")) + u"/ubuntu.img";
    // A folder with something in it stands at the marker's path. It can be neither unlinked as a
    // file nor replaced by renaming a file over it, so both calls have to report failure.
    QVERIFY(QDir().mkpath(disk + u".clean-shutdown/inside"));
    QVERIFY_THROWS_EXCEPTION(core::FileError, DiskImageSafety::markDirty(disk));
    QVERIFY_THROWS_EXCEPTION(core::FileError, DiskImageSafety::markClean(disk));
}

void TestDiskLease::dockerDiskIsSparse()
{
    const QString root = freshFolder(QStringLiteral("lease-docker")) + u"/Tarnwick";
    const QString path = DockerDisk::url(root);
    QCOMPARE(path, root + u"/system/docker.img");
    QCOMPARE(DockerDisk::defaultSizeBytes, std::uint64_t(68719476736ULL));

    DockerDisk::ensureExists(path, DockerDisk::defaultSizeBytes);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(std::uint64_t(st.st_size), std::uint64_t(68719476736ULL));
    // st_blocks counts units of 512 bytes whatever the file system's block size. The file claims
    // 64 GiB (68719476736 bytes) yet may take up less than 1 MiB.
    QVERIFY2(std::uint64_t(st.st_blocks) * 512 < 1024 * 1024, "the disk is not sparse");

    // An existing file is left alone, whatever its size.
    const QString small = root + u"/system/other.img";
    // The "system" folder is there already, made by the first ensureExists. Three bytes are far
    // below the requested size, so growing or replacing the file would show.
    core::writeFileAtomically(small, "abc");
    DockerDisk::ensureExists(small, DockerDisk::defaultSizeBytes);
    QCOMPARE(fileContents(small), QByteArray("abc"));
}

void TestDiskLease::dockerDiskFolderThatCannotBeMadeFails()
{
    const QString dir = freshFolder(QStringLiteral("lease-docker-blocked"));
    // A plain file takes the name that the disk's parent folder needs, so that folder cannot be
    // created.
    core::writeFileAtomically(dir + u"/system", "not a folder");
    QVERIFY_THROWS_EXCEPTION(core::FileError, DockerDisk::ensureExists(DockerDisk::url(dir)));
}

int main(int argc, char** argv)
{
    // Checked before QTest sees the arguments, which it would reject as unknown options. Any other
    // command line goes on to the tests.
    if (argc == 3 &&
        (std::string(argv[1]) == "--try-lease" || std::string(argv[1]) == "--hold-lease"))
        return childMain(argv[1], QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestDiskLease test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_disklease.moc"
