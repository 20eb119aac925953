#include "core/AtomicFile.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {
mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}
} // namespace

class TestAtomicFile final : public QObject {
    Q_OBJECT
private slots:
    void writesAndReplaces();
    void privateFilesAreOwnerOnly();
    void failureLeavesTargetAndNoTemporaries();
};

void TestAtomicFile::writesAndReplaces()
{
    const QString dir = testsupport::scratchRoot() + u"/aw1";
    core::ensureFolder(dir);
    const QString path = dir + u"/config.json";
    core::writeFileAtomically(path, "first");
    core::writeFileAtomically(path, "second");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second"));
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
    QCOMPARE(modeOf(path) & 0600, mode_t(0600));
}

void TestAtomicFile::privateFilesAreOwnerOnly()
{
    const QString dir = testsupport::scratchRoot() + u"/aw2/secret";
    core::ensureFolder(dir, core::FileAccess::Private);
    QCOMPARE(modeOf(dir), mode_t(0700));
    const QString path = dir + u"/key";
    core::writeFileAtomically(path, "s3cret", core::FileAccess::Private);
    QCOMPARE(modeOf(path), mode_t(0600));
}

void TestAtomicFile::failureLeavesTargetAndNoTemporaries()
{
    const QString dir = testsupport::scratchRoot() + u"/aw3";
    core::ensureFolder(dir);
    // The target is a folder: the rename must fail and the folder must stay as it was.
    const QString target = dir + u"/occupied";
    QVERIFY(QDir().mkpath(target + u"/inner"));
    QVERIFY_THROWS_EXCEPTION(core::FileError, core::writeFileAtomically(target, "x"));
    QVERIFY(QFileInfo(target + u"/inner").isDir());
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("occupied")});
    // A folder that does not exist cannot be written to.
    QVERIFY_THROWS_EXCEPTION(core::FileError, core::writeFileAtomically(dir + u"/no/such/file", "x"));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
