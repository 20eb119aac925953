#pragma once

#include "support/TestPaths.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTest>

#include <sys/stat.h>

namespace testsupport {

// What the file holds; empty when it cannot be read.
inline QByteArray fileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes `bytes` to `path`, making its folder first, and gives it `mode` when one is named.
// A file that cannot be written fails the running test.
inline void writeFile(const QString& path, const QByteArray& bytes = "x",
                      QFileDevice::Permissions mode = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    if (mode)
        QVERIFY2(file.setPermissions(mode), qPrintable(path));
}

// A path below the scratch folder with nothing at it.
inline QString clearedPath(const QString& name)
{
    const QString path = scratchRoot() + u'/' + name;
    QDir(path).removeRecursively();
    QFile::remove(path);
    return path;
}

// An empty folder below the scratch folder, made anew; one that cannot be made fails the test.
inline QString freshFolder(const QString& name)
{
    const QString dir = clearedPath(name);
    QTest::qVerify(QDir().mkpath(dir), "QDir().mkpath(dir)", qPrintable(dir), __FILE__, __LINE__);
    return dir;
}

// A fresh folder named `prefix`-<running test function>[-<data tag>].
inline QString freshTestFolder(const QString& prefix)
{
    QString name = prefix + u'-' + QString::fromUtf8(QTest::currentTestFunction());
    if (const char* tag = QTest::currentDataTag())
        name += u'-' + QString::fromUtf8(tag).replace(u' ', u'_');
    return freshFolder(name);
}

// The permission bits of what `path` names, links followed; 0 when there is nothing.
inline mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The inode of what `path` names, links followed; 0 when there is nothing.
inline ino_t inodeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Waits for a file another process writes (real processes take real time), then `settleMs`
// more for the writer to finish; whether it came.
inline bool waitForFile(const QString& path, int timeoutMs, int settleMs = 0)
{
    QElapsedTimer timer;
    timer.start();
    while (!QFile::exists(path)) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    if (settleMs > 0)
        QTest::qWait(settleMs);
    return true;
}

} // namespace testsupport
