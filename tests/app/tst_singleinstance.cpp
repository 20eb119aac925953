// One instance per user without a runtime folder from the session: the folder in the shared
// temporary folder is used only when it is this user's own and private.

#include "app/SingleInstance.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t otherUser = 65534; // nobody

// Call it only after init() has set TMPDIR, because QDir::tempPath() reads that variable at each
// call. For user id 1000 the result is the scratch tmp folder followed by /velmora-1000.
QString sharedFolder()
{
    return QDir::tempPath() + QStringLiteral("/velmora-") + QString::number(::getuid());
}

// Uses lstat so a link reports its own mode and not its target's. A failed lookup gives 0, which
// cannot pass for 0700, and the mask keeps the set-id and sticky bits, so a stray one fails the
// comparison too.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestSingleInstance final : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void takenFolderIsPassedOver_data();
    void takenFolderIsPassedOver();
    void ownFolderOpenToOthersIsClosed();

private:
    // Both values are saved by init() and put back by cleanup(), so one test's environment does
    // not reach the next.
    QByteArray m_runtimeDir;
    QByteArray m_tmpDir;
};

void TestSingleInstance::init()
{
    m_runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    m_tmpDir = qgetenv("TMPDIR");
    const QString tmp = testsupport::scratchRoot() + QStringLiteral("/tmp");
    // Each data row starts from an empty folder. Otherwise the mkdir, link or file of a later row
    // would meet what the row before it left at the same path.
    QDir(tmp).removeRecursively();
    QVERIFY(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestSingleInstance::cleanup()
{
    qputenv("TMPDIR", m_tmpDir);
    // qgetenv gives an empty array for an unset variable, so an empty value is not written back
    // and the variable stays unset.
    if (!m_runtimeDir.isEmpty())
        qputenv("XDG_RUNTIME_DIR", m_runtimeDir);
}

void TestSingleInstance::takenFolderIsPassedOver_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("another user's folder") << QStringLiteral("owned by another");
    QTest::newRow("another user's folder, open to all") << QStringLiteral("open, another's");
    QTest::newRow("a link to a folder of ours") << QStringLiteral("link");
    QTest::newRow("a file") << QStringLiteral("file");
}

// Each row puts something unsuitable at the shared path, then checks that the instance still
// becomes primary in another folder, says so in its notice, and can be reached there by later
// launches.
void TestSingleInstance::takenFolderIsPassedOver()
{
    QFETCH(QString, kind);
    const QString shared = sharedFolder();
    const QByteArray path = QFile::encodeName(shared);
    if (kind == u"link") {
        // The target belongs to this user, so the link itself is the only ground for passing the
        // path over.
        const QString target = testsupport::scratchRoot() + QStringLiteral("/ours");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, shared));
    } else if (kind == u"file") {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(::mkdir(path.constData(), kind == u"owned by another" ? 0700 : 0777) == 0);
        // mkdir is subject to the umask, so 0777 under umask 022 would come out as 0755. chmod
        // sets the exact mode.
        QVERIFY(::chmod(path.constData(), kind == u"owned by another" ? 0700 : 0777) == 0);
        if (::chown(path.constData(), otherUser, otherUser) != 0)
            QSKIP("giving a folder to another user needs the right to do so");
    }

    app::SingleInstance running;
    QCOMPARE(running.claim({}), app::SingleInstance::Role::primary);
    QVERIFY(running.folder() != shared);
    QVERIFY(!running.lockPath().startsWith(shared));
    QVERIFY2(running.notice().contains(shared), qPrintable(running.notice()));
    QCOMPARE(modeOf(running.folder()), mode_t(0700));
    // The taken folder is left as it was.
    QVERIFY(!QFile::exists(shared + QStringLiteral("/velmora-") + QString::number(::getuid()) +
                           QStringLiteral(".lock")));

    // A later launch finds the same instance there and hands over.
    QSignalSpy shown(&running, &app::SingleInstance::showWindowRequested);
    app::SingleInstance::Role later = app::SingleInstance::Role::unreachable;
    // The claim runs on its own thread because it waits for an answer, and the running instance
    // can give one only while this thread's event loop turns in the check below. The result is
    // read after join(), so the two threads do not touch it at once.
    std::thread launch([&later] { later = app::SingleInstance().claim({}, 10000); });
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 10000);
    launch.join();
    QCOMPARE(later, app::SingleInstance::Role::handedOver);

    // An address longer than a message holds is refused on this side: the running instance
    // gets nothing (it would have dropped the message and seemed not to answer).
    QSignalSpy received(&running, &app::SingleInstance::argumentsReceived);
    // 21 characters of address and 40,000 of filler, 40,021 in all.
    const QString huge = u"velmora://auth?state="_qs + QString(40'000, u'a');
    QCOMPARE(app::SingleInstance().claim({huge}, 10000), app::SingleInstance::Role::tooLong);
    // Turns the event loop for a while so that a message sent by mistake would have time to arrive
    // and be counted.
    QTest::qWait(50);
    QCOMPARE(received.count(), 0);
    // Later launches are heard as before.
    std::thread again([&later] { later = app::SingleInstance().claim({}, 10000); });
    // The spy counts from its creation: one for the first launch and one for this one. The refused
    // address added nothing.
    QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 10000);
    again.join();
    QCOMPARE(later, app::SingleInstance::Role::handedOver);
}

void TestSingleInstance::ownFolderOpenToOthersIsClosed()
{
    const QString shared = sharedFolder();
    QVERIFY(::mkdir(QFile::encodeName(shared).constData(), 0755) == 0);
    // Sets the mode again past the umask. Under umask 077 the mkdir alone would give 0700 and the
    // closing of the folder would go untested.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0755) == 0);
    app::SingleInstance running;
    QCOMPARE(running.claim({}), app::SingleInstance::Role::primary);
    QCOMPARE(running.folder(), shared);
    QCOMPARE(running.notice(), QString());
    QCOMPARE(modeOf(shared), mode_t(0700));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
