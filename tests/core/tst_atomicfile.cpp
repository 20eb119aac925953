#include "core/AtomicFile.h"
#include "support/CreationModes.h"
#include "support/Files.h"
#include "support/TestPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>

using testsupport::modeOf;

class TestAtomicFile final : public QObject {
    Q_OBJECT
private slots:
    void writesAndReplaces();
    void privateFilesAreOwnerOnly();
    void privateModesComeWithCreation();
    void failureLeavesTargetAndNoTemporaries();
    void abandonedTemporariesAreRemoved();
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
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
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

void TestAtomicFile::privateModesComeWithCreation()
{
    // With no umask to narrow them, whatever mode a step asks for is the mode it gets.
    const mode_t umask = ::umask(0);
    const auto restore = qScopeGuard([umask] { ::umask(umask); });
    const QString dir = testsupport::scratchRoot() + u"/aw5/parents/secret";
    const QByteArray name = QFile::encodeName(dir);
    testsupport::creationModes::take();
    core::ensureFolder(dir, core::FileAccess::Private);
    core::writeFileAtomically(dir + u"/key", "s3cret", core::FileAccess::Private);
    QCOMPARE(modeOf(dir), mode_t(0700));
    QCOMPARE(modeOf(dir + u"/key"), mode_t(0600));
    // The folder was made with its mode, never made open and then narrowed; nor was the file.
    bool made = false;
    for (const auto& call : testsupport::creationModes::take()) {
        if (call.path.startsWith(name)) {
            QVERIFY2(call.function == "mkdir" && call.path == name,
                     QByteArray(call.function + ' ' + call.path).constData());
            QCOMPARE(call.mode, mode_t(0700));
            made = true;
        }
    }
    QVERIFY(made);

    // A folder that was there, open to others, is closed to them.
    QVERIFY(::chmod(name.constData(), 0755) == 0);
    core::ensureFolder(dir, core::FileAccess::Private);
    QCOMPARE(modeOf(dir), mode_t(0700));
    // A file in the way is no folder.
    QVERIFY_THROWS_EXCEPTION(core::FileError,
                             core::ensureFolder(dir + u"/key", core::FileAccess::Private));
    QCOMPARE(modeOf(dir + u"/key"), mode_t(0600));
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
    QVERIFY_THROWS_EXCEPTION(core::FileError,
                             core::writeFileAtomically(dir + u"/no/such/file", "x"));
}

void TestAtomicFile::abandonedTemporariesAreRemoved()
{
    const QString dir = testsupport::scratchRoot() + u"/aw4";
    core::ensureFolder(dir);
    const auto make = [&](const QString& name, qint64 ageSeconds) {
        QFile file(dir + u'/' + name);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("half");
        file.close();
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-ageSeconds);
        return file.open(QIODevice::ReadWrite) &&
               file.setFileTime(stamp, QFileDevice::FileModificationTime);
    };
    // Left by writes of config.json that were killed an hour ago, one under way now, and one
    // of another file.
    QVERIFY(make(QStringLiteral(".config.json.tmp-abc"), 3600));
    QVERIFY(make(QStringLiteral(".config.json.tmp-def"), 3600));
    QVERIFY(make(QStringLiteral(".config.json.tmp-now"), 0));
    QVERIFY(make(QStringLiteral(".other.json.tmp-old"), 3600));
    // A link named like a temporary is not followed, and its target stays.
    QVERIFY(make(QStringLiteral("precious"), 3600));
    QVERIFY(QFile::link(dir + u"/precious", dir + u"/.config.json.tmp-link"));

    core::writeFileAtomically(dir + u"/config.json", "whole");
    QStringList left =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{QStringLiteral(".config.json.tmp-link"),
                                QStringLiteral(".config.json.tmp-now"),
                                QStringLiteral(".other.json.tmp-old"),
                                QStringLiteral("config.json"), QStringLiteral("precious")}));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
