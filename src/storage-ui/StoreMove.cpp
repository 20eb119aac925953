/*
 * Moves the store by running a plan of tool steps in order, and reports each change of state
 * through changed(). move() refuses unsuitable paths first, then raises the move guard, tries a
 * write at the destination, gets the plan and runs it; finish() lowers the guard. reloadArchives()
 * and reclaimSelected() handle the copies set aside. These three coroutines can outlast the
 * object, so they check a QPointer after waiting before they touch members.
 */
#include "StoreMove.h"

#include "core/HeldFolder.h"
#include "core/OffThread.h"
#include "hosting/GuestStorage.h"
#include "storage/RunnerDataFolder.h"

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
    // The closing slash makes this a test of whole folder names: "/a/store2" is not inside
    // "/a/store", and neither is "/a/store" itself. A folder that already ends in a slash, such as
    // "/", gets no second one.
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
    // exists() follows the link, so a link that does not exist is one whose target is missing.
    if (base.isSymLink() && !base.exists())
        return RunnerStorage::resolved(base.symLinkTarget());
    return RunnerStorage::resolved(baseDir());
}

bool StoreMove::isMoved() const
{
    // The default path is cleaned before the comparison, so a doubled or trailing slash in it does
    // not pass for a move.
    return livePath() != QDir::cleanPath(baseDir());
}

std::optional<QString> StoreMove::refusal(const QString& path) const
{
    // Back to the default path: only while the store lives elsewhere (else the way back would
    // copy the store onto itself).
    if (path == baseDir())
        return isMoved() ? std::nullopt : std::optional(alreadyThereMessage);
    const QString live = livePath();
    // The target is resolved in the same way as the live path, so the two can be compared as text.
    // The tests below look for real nesting only; a target equal to the live path is not nested in
    // it.
    const QString target = RunnerStorage::resolved(path);
    if (isInside(target, live))
        return insideStoreMessage;
    // A folder that holds the store (or the default path) would be set aside with it inside.
    if (isInside(live, target) || isInside(QDir::cleanPath(baseDir()), target))
        return holdsStoreMessage;
    return std::nullopt;
}

QCoro::Task<std::optional<RunnerStorage::ExistingData>> StoreMove::existingDataAt(QString path)
{
    // Asked first, so no folder is measured for a destination that move() would turn down.
    if (path == baseDir() || refusal(path))
        co_return std::nullopt;
    QCoro::Task<std::optional<RunnerStorage::ExistingData>> measuring =
        core::offThread([path] { return RunnerStorage::existingDataAt(path); });
    co_return co_await std::move(measuring);
}

QCoro::Task<QString> StoreMove::run(core::ProcessRunner& processes, RunnerStorage::Step step)
{
    core::ProcessRequest request;
    request.program = step.tool;
    request.arguments = step.arguments;
    // Error output lands in the same text, so the failure message below can quote it. At most the
    // first 300 characters are quoted.
    request.mergeOutput = true;
    QCoro::Task<core::ProcessResult> running = processes.run(request);
    const core::ProcessResult result = co_await std::move(running);
    const QString output = QString::fromUtf8(result.standardOutput);
    if (!result.succeeded())
        throw MoveError(step.title + u" failed: " + output.left(300));
    co_return output;
}

// All four names must be free for the same candidate. If only baseDir + ".moved-0102-0304" exists,
// the stamp "0102-0304" is taken and "0102-0304-2" is tried next.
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
    // The second call returns without a message and leaves the running move's state as it is.
    if (m_moving)
        co_return; // one move at a time
    QPointer<StoreMove> self(this);
    const QString base = baseDir();
    // Checked before the guard goes up, so this early return has nothing to undo.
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

    try {
        const bool back = path == base;
        // On the way back the store takes the default path's own name, so the write is tried in
        // the folder around it. Any other destination is created if needed and tried directly.
        const QString probeFolder = back ? QFileInfo(path).absolutePath() : path;
        if (!back && !QDir().mkpath(path))
            throw MoveError(u"Could not create the folder " + path + u'.');
        {
            // Creating a real file shows more than permission bits do: a read-only mount fails
            // here, before any step of the plan has run.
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
            // The lambda copies its inputs and does not capture this object, so the planning
            // thread touches none of its members.
            QCoro::Task<QList<RunnerStorage::Step>> planning =
                core::offThread([base, path, stamp, choice] {
                    return RunnerStorage::plan(base, path, stamp, choice);
                });
            QList<RunnerStorage::Step> planned = co_await std::move(planning);
            plan = std::move(planned);
        }
        if (!self)
            co_return;
        // An empty plan counts as a failure, so the panel is not told that a move was done.
        if (plan.isEmpty())
            throw MoveError(alreadyThereMessage);
        // The order matters: a step that fails throws, and the steps after it are not run.
        for (const RunnerStorage::Step& step : plan) {
            m_stepTitle = step.title;
            emit changed();
            QCoro::Task<QString> running = run(*m_dependencies.processes, step);
            const QString output = co_await std::move(running);
            if (!self)
                co_return;
            // A dry run is used as the comparison: output other than white space means that the
            // copies differ, even though the tool itself succeeded. Throwing here stops the plan
            // before its later steps.
            if (step.arguments.contains(u"--dry-run"_qs) && !output.trimmed().isEmpty())
                throw MoveError(verificationMessage);
        }
        // Reached only after every step has succeeded.
        hosting::GuestStorage::writeReadmeIfMissing(path);
        m_moveDone = true;
        // Everyone reads the data folder through the default path, which now leads to the new
        // home; telling them again makes each user re-read it.
        m_dependencies.dataFolder->setPath(base);
    } catch (const core::Error& error) {
        if (self)
            m_moveError = error.description();
    } catch (const std::exception& error) {
        if (self)
            m_moveError = QString::fromLocal8Bit(error.what());
    }
    // Success and the failures caught above meet here, so the guard comes down in both cases.
    if (self)
        finish();
}

// Announces the change last, so a listener that asks at once finds the move over and the guard
// lowered.
void StoreMove::finish()
{
    m_moving = false;
    m_stepTitle.reset();
    m_dependencies.dataFolder->moveGuard().end();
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

// Adds up the listed archives, not the selected paths, so a selected path that is no longer in the
// list counts for nothing.
qint64 StoreMove::selectedBytes() const
{
    qint64 total = 0;
    for (const RunnerStorage::Archive& archive : m_archives) {
        if (m_selected.contains(archive.path))
            total += archive.bytes;
    }
    return total;
}

// Lists the copies off the GUI thread and swaps the whole list in at once. The old list stays
// readable during the wait, and the selection is left as it is.
QCoro::Task<> StoreMove::reloadArchives()
{
    QPointer<StoreMove> self(this);
    const QString base = baseDir();
    QCoro::Task<QList<RunnerStorage::Archive>> listing =
        core::offThread([base] { return RunnerStorage::archivedCopies(base); });
    QList<RunnerStorage::Archive> archives = co_await std::move(listing);
    if (!self)
        co_return;
    m_archives = std::move(archives);
    emit changed();
}

QCoro::Task<> StoreMove::reclaimSelected()
{
    if (m_moving)
        co_return;
    QPointer<StoreMove> self(this);
    // The chosen archives are copied out before the work leaves this thread, so a later change of
    // the selection does not affect what is removed.
    QList<RunnerStorage::Archive> chosen;
    for (const RunnerStorage::Archive& archive : m_archives) {
        if (m_selected.contains(archive.path))
            chosen.append(archive);
    }
    const QString live = livePath();
    QCoro::Task<QStringList> removing =
        core::offThread([chosen, live] { return RunnerStorage::reclaim(chosen, live); });
    const QStringList messages = co_await std::move(removing);
    if (!self)
        co_return;
    // No messages clears an earlier error; "a" and "b" are shown as "a · b".
    m_reclaimError =
        messages.isEmpty() ? std::nullopt : std::optional(messages.join(u" \u00B7 "_qs));
    // The selection is emptied even when some removals reported a problem; the fresh listing below
    // shows what is still there.
    m_selected.clear();
    emit changed();
    co_await reloadArchives();
}

} // namespace storage
