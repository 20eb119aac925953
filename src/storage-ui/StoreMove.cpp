#include "StoreMove.h"

#include "core/AtomicFile.h" // core::FileError
#include "core/HeldFolder.h"
#include "core/OffThread.h"
#include "hosting/GuestStorage.h"
#include "storage/RunnerDataFolder.h"
#include "storage/StoreMoveJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>

namespace storage {

namespace {

// Whether anything, a dangling link included, is at `path` (what cannot be looked at counts as
// there: a name is only taken when it is surely free).
bool entryExists(const QString& path)
{
    return !core::HeldFolder::entryAt(path).missing();
}

bool isInside(const QString& path, const QString& folder)
{
    return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

} // namespace

StoreMove::StoreMove(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    if (!m_dependencies.now)
        m_dependencies.now = [] { return QDateTime::currentDateTime(); };
}

QString StoreMove::baseDir() const
{
    return m_dependencies.dataFolder->path();
}

QString StoreMove::livePath() const
{
    // A link to a disk that is not connected still tells where the store lives.
    const QFileInfo base(baseDir());
    if (base.isSymLink() && !base.exists())
        return RunnerStorage::resolved(base.symLinkTarget());
    return RunnerStorage::resolved(baseDir());
}

bool StoreMove::isMoved() const
{
    return livePath() != QDir::cleanPath(baseDir());
}

std::optional<QString> StoreMove::refusal(const QString& path) const
{
    // Back to the default path: only while the store lives elsewhere (else the way back would
    // copy the store onto itself).
    if (path == baseDir())
        return isMoved() ? std::nullopt : std::optional(alreadyThereMessage);
    const QString live = livePath();
    const QString target = RunnerStorage::resolved(path);
    if (isInside(target, live))
        return insideStoreMessage;
    // A folder that holds the store (or the default path) would be set aside with it inside.
    if (isInside(live, target) || isInside(QDir::cleanPath(baseDir()), target))
        return holdsStoreMessage;
    // A copy an earlier move left is this store's own past, not someone else's data to adopt
    // or set aside unlisted: it goes through the archived copies.
    if (target != live && RunnerStorage::archiveLeadingTo(baseDir(), path))
        return olderCopyMessage;
    return std::nullopt;
}

QCoro::Task<std::optional<RunnerStorage::ExistingData>> StoreMove::existingDataAt(QString path)
{
    if (path == baseDir() || refusal(path))
        co_return std::nullopt;
    QCoro::Task<std::optional<RunnerStorage::ExistingData>> measuring =
        core::offThread([path] { return RunnerStorage::existingDataAt(path); });
    co_return co_await std::move(measuring);
}

QCoro::Task<QString> StoreMove::run(core::ProcessRunner& processes, RunnerStorage::Step step)
{
    const core::ProcessResult result = co_await processes.run(step);
    if (!result.succeeded())
        throw MoveError(core::failureText(step, result));
    co_return QString::fromUtf8(result.standardOutput);
}

QString StoreMove::uniqueStamp(const QString& stamp, const QString& baseDir,
                               const QString& destination)
{
    const auto taken = [&](const QString& candidate) {
        const QStringList names{
            baseDir + u".moved-" + candidate, baseDir + u".incoming-" + candidate,
            baseDir + u".link-" + candidate, destination + u".superseded-" + candidate};
        return std::any_of(names.cbegin(), names.cend(), entryExists);
    };
    QString candidate = stamp;
    for (int suffix = 2; taken(candidate); ++suffix)
        candidate = stamp + u'-' + QString::number(suffix);
    return candidate;
}

QCoro::Task<> StoreMove::move(QString path, RunnerStorage::DestinationChoice choice)
{
    if (m_dependencies.isHostingLive && m_dependencies.isHostingLive()) {
        m_moveError = hostingRunningMessage;
        emit changed();
        co_return;
    }
    if (m_moving)
        co_return; // one move at a time
    QPointer<StoreMove> self(this);
    const QString base = baseDir();
    if (const std::optional<QString> refused = refusal(path)) {
        m_moveError = refused;
        emit changed();
        co_return;
    }
    m_moving = true;
    m_dependencies.dataFolder->moveGuard().begin();
    m_moveError.reset();
    m_moveDone = false;
    emit changed();

    std::optional<QString> failure;
    bool recorded = false;
    try {
        const bool back = path == base;
        const QString probeFolder = back ? QFileInfo(path).absolutePath() : path;
        const bool madeDestination = !back && !entryExists(path);
        if (!back && !QDir().mkpath(path))
            throw MoveError(u"Could not create the folder " + path + u'.');
        {
            QFile probe(probeFolder + u"/.velmora-write-probe");
            if (!probe.open(QIODevice::WriteOnly | QIODevice::NewOnly) || probe.write("ok") != 2) {
                probe.remove();
                throw MoveError(cannotWriteMessage);
            }
            probe.close();
            probe.remove();
        }
        const QString stamp =
            uniqueStamp(m_dependencies.now().toString(u"MMdd-HHmm"_qs), base, path);
        const QString live = livePath();
        QList<RunnerStorage::Step> plan;
        if (back) {
            plan = RunnerStorage::movePlanToDefault(live, base, stamp);
        } else {
            QCoro::Task<QList<RunnerStorage::Step>> planning =
                core::offThread([base, path, stamp, choice] {
                    return RunnerStorage::plan(base, path, stamp, choice);
                });
            QList<RunnerStorage::Step> planned = co_await std::move(planning);
            plan = std::move(planned);
        }
        if (!self)
            co_return;
        if (plan.isEmpty())
            throw MoveError(alreadyThereMessage);
        // Recorded before the first step: a move this run does not see to its end is finished
        // or undone at the next start.
        StoreMoveJournal::Record record;
        record.kind = back ? StoreMoveJournal::Kind::back
                      : choice == RunnerStorage::DestinationChoice::reintegrate
                          ? StoreMoveJournal::Kind::adopt
                          : StoreMoveJournal::Kind::away;
        record.source = base;
        record.destination = back ? live : path;
        record.stamp = stamp;
        const QString superseded = path + u".superseded-" + stamp;
        record.setAside = std::any_of(plan.cbegin(), plan.cend(), [&](const auto& step) {
            return step.arguments.contains(superseded);
        });
        record.madeDestination = madeDestination;
        try {
            StoreMoveJournal::write(record);
        } catch (const core::FileError& error) {
            throw MoveError(u"Could not record the move: " + error.description());
        }
        recorded = true;
        for (const RunnerStorage::Step& step : plan) {
            m_stepTitle = step.title;
            emit changed();
            QCoro::Task<QString> running = run(*m_dependencies.processes, step);
            const QString output = co_await std::move(running);
            if (!self)
                co_return;
            if (step.arguments.contains(u"--dry-run"_qs) && !output.trimmed().isEmpty())
                throw MoveError(verificationMessage);
        }
        StoreMoveJournal::remove(base);
        recorded = false;
        hosting::GuestStorage::writeReadmeIfMissing(path);
        m_moveDone = true;
        // Everyone reads the data folder through the default path, which now leads to the new
        // home; telling them again makes each user re-read it.
        m_dependencies.dataFolder->setPath(base);
    } catch (const core::Error& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    if (!self)
        co_return;
    if (failure && recorded) {
        // A failed step leaves nothing half done: before the switch the move is undone (the
        // copy goes, data set aside comes back); a switch that got under way is finished.
        m_stepTitle = QStringLiteral("Undoing the unfinished move (nothing is deleted but the "
                                     "copy it made)");
        emit changed();
        QCoro::Task<StoreMoveJournal::Recovery> undoing =
            core::offThread([base] { return StoreMoveJournal::recover(base); });
        const StoreMoveJournal::Recovery recovery = co_await std::move(undoing);
        if (!self)
            co_return;
        if (recovery.outcome == StoreMoveJournal::Outcome::finished) {
            failure.reset();
            m_moveDone = true;
            m_dependencies.dataFolder->setPath(base);
        } else if (recovery.outcome == StoreMoveJournal::Outcome::pending) {
            *failure += u" " + recovery.lines.join(u"; ");
        }
    }
    m_moveError = failure;
    finish();
}

void StoreMove::finish()
{
    m_moving = false;
    m_stepTitle.reset();
    m_dependencies.dataFolder->moveGuard().end();
    emit changed();
}

void StoreMove::dismissDone()
{
    if (!m_moveDone)
        return;
    m_moveDone = false;
    emit changed();
}

void StoreMove::setSelected(const QString& path, bool selected)
{
    if (selected)
        m_selected.insert(path);
    else
        m_selected.remove(path);
    emit changed();
}

qint64 StoreMove::selectedBytes() const
{
    qint64 total = 0;
    for (const RunnerStorage::Archive& archive : m_archives) {
        if (m_selected.contains(archive.path))
            total += archive.bytes;
    }
    return total;
}

QCoro::Task<> StoreMove::reloadArchives()
{
    QPointer<StoreMove> self(this);
    const QString base = baseDir();
    const QString live = livePath();
    using Listing = std::pair<QList<RunnerStorage::Archive>, qint64>;
    QCoro::Task<Listing> listing = core::offThread([base, live] {
        return Listing{RunnerStorage::archivedCopies(base), RunnerStorage::newestChange(live)};
    });
    Listing listed = co_await std::move(listing);
    if (!self)
        co_return;
    m_archives = std::move(listed.first);
    m_liveNewestChange = listed.second;
    emit changed();
}

bool StoreMove::selectionHoldsNewerWork() const
{
    return std::any_of(m_archives.cbegin(), m_archives.cend(), [this](const auto& archive) {
        return m_selected.contains(archive.path) && archive.newestChange > m_liveNewestChange;
    });
}

QCoro::Task<> StoreMove::reclaimSelected()
{
    if (m_moving || m_reclaiming)
        co_return;
    QPointer<StoreMove> self(this);
    QList<RunnerStorage::Archive> chosen;
    for (const RunnerStorage::Archive& archive : m_archives) {
        if (m_selected.contains(archive.path))
            chosen.append(archive);
    }
    const QString live = livePath();
    m_reclaiming = true;
    emit changed();
    QCoro::Task<QStringList> removing =
        core::offThread([chosen, live] { return RunnerStorage::reclaim(chosen, live); });
    const QStringList messages = co_await std::move(removing);
    if (!self)
        co_return;
    m_reclaiming = false;
    m_reclaimError =
        messages.isEmpty() ? std::nullopt : std::optional(messages.join(u" \u00B7 "_qs));
    m_selected.clear();
    // "The original stays archived until you remove it" is no longer so.
    m_moveDone = false;
    emit changed();
    co_await reloadArchives();
}

} // namespace storage
