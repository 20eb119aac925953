// Mirrors a 10,000-file, 200 MB source tree into a Runner folder that holds an earlier version,
// and times the same copy by `rsync -a --delete` for comparison.
//
//   bench_vibemirror [work folder] [runs]
//
// The work folder (default: the system's temporary folder) gets a scratch folder that is
// removed at the end. Both copies start from the same Runner folder contents; the source stays
// in the page cache, so the figures compare the copying, not the disk's read speed.

#include "RandomTree.h"

#include "runners/VibeSourceMirror.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

using randomtree::writeFile;

// The Runner folder as an earlier mirror left it: other files, and its configuration.
void makeRunnerFolder(const QString& folder)
{
    QDir(folder).removeRecursively();
    QRandomGenerator random(7);
    for (int f = 0; f < 10; ++f) {
        const QString sub = folder + QStringLiteral("/old%1").arg(f);
        QDir().mkpath(sub);
        for (int i = 0; i < 100; ++i)
            writeFile(sub + QStringLiteral("/old%1.bin").arg(i), 20'000, random);
    }
    QDir().mkpath(folder + QStringLiteral("/.tovel"));
    writeFile(folder + QStringLiteral("/.tovel/config.json"), 400, random);
}

qint64 countFiles(const QString& root)
{
    qint64 count = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args.at(1) : QDir::tempPath();
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 3;
    QTextStream out(stdout);

    QTemporaryDir scratch(base + QStringLiteral("/bench-vibemirror-XXXXXX"));
    if (!scratch.isValid())
        qFatal("could not create a scratch folder in %s", qPrintable(base));
    const QString source = scratch.path() + QStringLiteral("/source");
    const QString runner = scratch.path() + QStringLiteral("/data/buckets/web");

    const qint64 bytes = randomtree::make(source, u"section"_qs, u"part"_qs);
    const qint64 files = countFiles(source);
    out << "source: " << files << " files, " << bytes / 1'000'000 << " MB in " << scratch.path()
        << "\n";

    QList<double> mirrorTimes;
    QList<double> rsyncTimes;
    for (int run = 0; run < runs; ++run) {
        makeRunnerFolder(runner);
        QElapsedTimer timer;
        timer.start();
        const VibeSourceSyncResult result = VibeSourceMirror::mirror(source, runner);
        mirrorTimes.append(double(timer.nsecsElapsed()) / 1e6);
        if (result.itemCount != 10 || countFiles(runner) != files + 1)
            qFatal("the mirror did not copy the tree");

        makeRunnerFolder(runner);
        QProcess rsync;
        timer.restart();
        // The same copy: the configuration folder stays, everything else is replaced.
        rsync.start(QStringLiteral("rsync"),
                    {QStringLiteral("-a"), QStringLiteral("--delete"),
                     QStringLiteral("--exclude=.tovel"), QStringLiteral("--exclude=.busyunzip"),
                     source + u'/', runner + u'/'});
        if (!rsync.waitForFinished(-1) || rsync.exitCode() != 0)
            qFatal("rsync failed: %s", rsync.readAllStandardError().constData());
        rsyncTimes.append(double(timer.nsecsElapsed()) / 1e6);
        if (countFiles(runner) != files + 1)
            qFatal("rsync did not copy the tree");
        out << "run " << run + 1 << ": mirror " << qRound(mirrorTimes.last()) << " ms, rsync "
            << qRound(rsyncTimes.last()) << " ms\n";
        out.flush();
    }
    out << "median of " << runs << ": mirror " << qRound(median(mirrorTimes)) << " ms, rsync -a "
        << "--delete " << qRound(median(rsyncTimes)) << " ms\n";
    return 0;
}
