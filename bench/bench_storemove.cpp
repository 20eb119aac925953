// Moves a Runner store of 10,000 files and 200 MB to another folder the way the
// "Where Runners live" panel does (copy, verify, set aside, link, with the move guard up), and
// times a plain `rsync -a` of the same tree for comparison. Both figures are printed, with the
// ratio; the target is at most 1.2.
//
//   bench_storemove [work folder] [runs]
//
// The work folder (default: the system's temporary folder) gets a scratch folder that is
// removed at the end. The source stays in the page cache, so the figures compare the copying.

#include "RandomTree.h"

#include "platform/linux/SpawnProcessRunner.h"
#include "storage-ui/StoreMove.h"
#include "storage/RunnerDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>

namespace {

double rsyncSeconds(const QString& source, const QString& destination)
{
    QDir(destination).removeRecursively();
    QElapsedTimer timer;
    timer.start();
    QProcess rsync;
    rsync.start(QStringLiteral("/usr/bin/rsync"),
                {QStringLiteral("-a"), source + u'/', destination + u'/'});
    if (!rsync.waitForFinished(-1) || rsync.exitCode() != 0)
        qFatal("rsync failed");
    return double(timer.nsecsElapsed()) / 1e9;
}

QCoro::Task<> runMove(storage::StoreMove& move, QString destination, bool& finished)
{
    co_await move.move(destination, storage::RunnerStorage::DestinationChoice::replace);
    finished = true;
}

// One move away and the store put back as it was (by renaming, not timed).
double moveSeconds(const QString& work, int run)
{
    const QString store = work + QStringLiteral("/Tarnwick");
    const QString destination = work + QStringLiteral("/disk%1/Velmora").arg(run);
    storage::RunnerDataFolder dataFolder(store);
    platform::SpawnProcessRunner processes;
    storage::StoreMove move({&processes, &dataFolder, [] { return false; }, {}});
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    QCoro::Task<> task = runMove(move, destination, finished);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (move.moveError() || !move.moveDone())
        qFatal("the move failed: %s", qPrintable(move.moveError().value_or(QString())));
    // Back as it was for the next run: the link goes, the archived original returns.
    QFile::remove(store);
    const QStringList archives = QDir(work).entryList({QStringLiteral("Tarnwick.moved-*")},
                                                      QDir::Dirs | QDir::NoDotAndDotDot);
    if (archives.size() != 1 || !QDir(work).rename(archives.first(), QStringLiteral("Tarnwick")))
        qFatal("could not restore the store");
    QDir(destination).removeRecursively();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString base = args.size() > 1 ? args.at(1) : QDir::tempPath();
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 3;
    QTemporaryDir work(base + QStringLiteral("/bench-storemove-XXXXXX"));
    if (!work.isValid())
        qFatal("no scratch folder");
    const qint64 bytes = randomtree::make(work.path() + QStringLiteral("/Tarnwick/buckets"),
                                          u"runner"_qs, u"data"_qs);
    std::printf("store: %d files, %.1f MB\n", randomtree::files, double(bytes) / 1e6);

    QList<double> moves;
    QList<double> copies;
    for (int run = 0; run < runs; ++run) {
        copies.append(rsyncSeconds(work.path() + QStringLiteral("/Tarnwick"),
                                   work.path() + QStringLiteral("/plain")));
        moves.append(moveSeconds(work.path(), run));
        std::printf("run %d: move %.3f s, rsync -a %.3f s\n", run + 1, moves.last(), copies.last());
    }
    std::sort(moves.begin(), moves.end());
    std::sort(copies.begin(), copies.end());
    const double move = moves.at(moves.size() / 2);
    const double copy = copies.at(copies.size() / 2);
    std::printf("median: move %.3f s, rsync -a %.3f s, ratio %.2f (target at most 1.20)\n", move,
                copy, move / copy);
    return 0;
}
