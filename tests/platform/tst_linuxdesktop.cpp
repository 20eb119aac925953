// Opening an address through the desktop's opener: whether it worked is told by how the opener
// ended, including an opener that fails at once.
#include "platform/linux/LinuxDesktop.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestLinuxDesktop final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void openUrlReportsTheOpenersEnd_data();
    void openUrlReportsTheOpenersEnd();
    void trashFoldersAreMadeFirst();

private:
    QTemporaryDir m_bin;
    QByteArray m_path;
};

void TestLinuxDesktop::initTestCase()
{
    QVERIFY(m_bin.isValid());
    m_path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
}

void TestLinuxDesktop::openUrlReportsTheOpenersEnd_data()
{
    QTest::addColumn<QByteArray>("opener");
    QTest::addColumn<bool>("opened");
    // What xdg-open does without a browser: a line on its error output, exit status 3.
    QTest::newRow("no method available")
        << QByteArray("echo 'xdg-open: no method available' >&2; exit 3") << false;
    QTest::newRow("fails after a moment") << QByteArray("sleep 0.2; exit 4") << false;
    QTest::newRow("opened") << QByteArray("exit 0") << true;
    QTest::newRow("opened after a moment") << QByteArray("sleep 0.2; exit 0") << true;
}

void TestLinuxDesktop::openUrlReportsTheOpenersEnd()
{
    QFETCH(QByteArray, opener);
    QFETCH(bool, opened);
    QFile script(m_bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n" + opener + '\n');
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    platform::LinuxDesktop desktop;
    QCOMPARE(testsupport::waitFor(desktop.openUrlReported(QUrl(QStringLiteral(
                 "http://127.0.0.1:5180/api/velmora/apple/start?state=abc")))),
             opened);
}

QTEST_GUILESS_MAIN(TestLinuxDesktop)
// A fresh account has no trash yet: the move makes it (private to the user) and succeeds.
void TestLinuxDesktop::trashFoldersAreMadeFirst()
{
    QTemporaryDir data;
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    const QString trash = data.path() + u"/Trash";
    QVERIFY(!QFileInfo::exists(trash));
    const QString victim = m_bin.path() + u"/old-copy.txt";
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    platform::LinuxDesktop desktop;
    QString reason;
    const bool moved = desktop.moveToTrash(victim, &reason);
    qputenv("XDG_DATA_HOME", saved);
    QVERIFY2(moved, qPrintable(reason));
    QVERIFY(!QFileInfo::exists(victim));
    QVERIFY(QFileInfo::exists(trash + u"/files/old-copy.txt"));
    QCOMPARE(QFileInfo(trash).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());
}

#include "tst_linuxdesktop.moc"
