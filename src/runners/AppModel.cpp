/*
 * Stores what the guest last reported and tells observers when it changes. The setters share one
 * shape: compare, store, emit, and, where the value feeds the rolled-up state, recompute that
 * state. refresh() drives them: it awaits the guest's health and capped Runner list, stores both,
 * then runs the template-run sweep and the source-folder watchers over the new list. The overdue
 * flag links refresh() with markPassOverdue() and markServiceUnavailable(), deciding whose text
 * stays in lastError after a failure. Guest calls go through m_calls, whose error callback ends in
 * setLastError().
 */
#include "AppModel.h"

#include <QPointer>

#include <QSet>

#include <algorithm>

// The helpers take m_calls by reference, so it has to be declared, and thus built, before them.
// Their lambdas capture this and read the model at call time, so VibeSourceSync sees the list as
// it then stands. The explicit reference return type matters: without it that lambda would return
// a copy of the list.
AppModel::AppModel(BucketService& service, const storage::RunnerDataFolder& dataFolder,
                   VibeSourceSync::Folders sourceFolders, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_dataFolder(dataFolder)
    , m_calls(service, [this](std::optional<QString> error) { setLastError(std::move(error)); })
    , m_ports(m_calls, dataFolder)
    , m_sharedVolumes(m_calls, [this](BucketSummary runner) { return start(std::move(runner)); })
    , m_vibeSync(
          m_calls, dataFolder, [this]() -> const QList<BucketSummary>& { return m_buckets; },
          [this] { return refresh(); }, std::move(sourceFolders))
    , m_passThrough(m_calls, {[this] { return m_serviceReachable; }, [this] { return refresh(); },
                              [this](BucketSummary runner) { return start(std::move(runner)); }})
{
    // The helpers' notifications are the model's own.
    connect(&m_ports, &RunnerPortCache::reservedPortsByBucketChanged, this,
            &AppModel::reservedPortsByBucketChanged);
    connect(&m_ports, &RunnerPortCache::httpPortsByBucketChanged, this,
            &AppModel::httpPortsByBucketChanged);
    connect(&m_sharedVolumes, &SharedVolumeReviews::reviewsChanged, this,
            &AppModel::sharedVolumeReviewsChanged);
    connect(&m_sharedVolumes, &SharedVolumeReviews::dismissedKeysChanged, this,
            &AppModel::dismissedSharedVolumeKeysChanged);
    connect(&m_vibeSync, &VibeSourceSync::vibeWatchersChanged, this,
            &AppModel::vibeWatchersChanged);
    connect(&m_vibeSync, &VibeSourceSync::vibeSyncEnabledByBucketChanged, this,
            &AppModel::vibeSyncEnabledByBucketChanged);
}

// Members are destroyed in reverse order of declaration, so the helpers go before the lists and
// fields their callbacks reach.
AppModel::~AppModel() = default;

QString AppModel::scope(const BucketSummary& runner)
{
    return RunnerCalls::scope(runner);
}

bool AppModel::isDockerRunner(const BucketSummary& runner)
{
    return runner.isDocker();
}

QString AppModel::friendlyServiceError(const std::exception& error)
{
    return RunnerCalls::friendlyServiceError(error);
}

QString AppModel::unsafeRunnerIdText(const QString& bucketId)
{
    return RunnerCalls::unsafeRunnerIdText(bucketId);
}

// Observed fields

void AppModel::setHealth(std::optional<Health> health)
{
    if (m_health == health)
        return;
    m_health = std::move(health);
    emit healthChanged();
}

void AppModel::setBuckets(QList<BucketSummary> buckets)
{
    if (m_buckets == buckets)
        return;
    m_buckets = std::move(buckets);
    // Emitted before the roll-up is recomputed: a directly connected slot still reads the former
    // overall() here and has to follow overallChanged for the new one.
    emit bucketsChanged();
    updateOverall();
}

void AppModel::setLastError(std::optional<QString> error)
{
    if (m_lastError == error)
        return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void AppModel::setServiceReachable(bool reachable)
{
    if (m_serviceReachable == reachable)
        return;
    m_serviceReachable = reachable;
    emit serviceReachableChanged();
    updateOverall();
}

void AppModel::setPendingComposeFix(std::optional<PendingComposeFix> fix)
{
    if (m_pendingComposeFix == fix)
        return;
    m_pendingComposeFix = std::move(fix);
    emit pendingComposeFixChanged();
}

// Depends on the list, the reachability and the storage problem, so each of their setters calls it
// after storing its value. Runners that are running, starting and failed give failed; with the
// failed one gone, starting. An unreachable guest gives stopped even though the last list is kept.
// A storage problem turns running or starting into degraded but leaves failed and stopped as they
// are.
void AppModel::updateOverall()
{
    RollupState next = RollupState::stopped;
    if (m_serviceReachable) {
        // The first state of this order that any Runner is in.
        for (const RollupState state : {RollupState::failed, RollupState::degraded,
                                        RollupState::starting, RollupState::running}) {
            const bool any =
                std::any_of(m_buckets.cbegin(), m_buckets.cend(),
                            [state](const BucketSummary& b) { return b.rollup() == state; });
            if (any) {
                next = state;
                break;
            }
        }
    }
    // Runners serving without their data are not well, whatever the guest says of them.
    if (m_storageProblem && (next == RollupState::running || next == RollupState::starting))
        next = RollupState::degraded;
    if (m_overall == next)
        return;
    m_overall = next;
    emit overallChanged();
}

void AppModel::setStorageProblem(std::optional<QString> problem)
{
    if (m_storageProblem == problem)
        return;
    m_storageProblem = std::move(problem);
    emit storageProblemChanged();
    // Replacing one problem text by another notifies storageProblemChanged alone, since the
    // roll-up looks only at whether a problem is set.
    updateOverall();
}

void AppModel::setStartError(const QString& bucketId, const QString& text)
{
    m_startErrors.insert(bucketId, text);
    emit startErrorsChanged();
}

void AppModel::removeStartError(const QString& bucketId)
{
    m_startErrors.remove(bucketId);
    emit startErrorsChanged();
}

// Hooks

void AppModel::setBeforeStartPublishesPublicHost(PublicHostHook hook)
{
    // Stored without comparing, because two std::function objects cannot be tested for equality;
    // hence the signal at every installation.
    m_beforeStartPublishesPublicHost = std::move(hook);
    emit beforeStartPublishesPublicHostChanged();
}

void AppModel::setReservedPortsReleaser(ReservedPortsReleaser hook)
{
    m_reservedPortsReleaser = std::move(hook);
    emit reservedPortsReleaserChanged();
}

void AppModel::setTemplateRunReporter(TemplateRunReporter hook)
{
    m_templateRunReporter = std::move(hook);
    emit templateRunReporterChanged();
}

void AppModel::setRunOutcomeHandler(RunOutcomeHandler hook)
{
    m_runOutcomeHandler = std::move(hook);
    emit runOutcomeHandlerChanged();
}

void AppModel::setTemplateRunSweep(TemplateRunSweep sweep)
{
    // Stored without a signal: refresh() reads the sweep afresh each time it succeeds.
    m_templateRunSweep = std::move(sweep);
}

void AppModel::setTemplateRunForget(TemplateRunForget forget)
{
    m_templateRunForget = std::move(forget);
}

// Refresh

std::optional<QString> AppModel::acceptedRunnerList(QList<BucketSummary>& runners)
{
    // The list comes from the guest: an id given twice would make two rows act on one Runner,
    // and an endless list would make every pass over it endless too.
    BucketListing listing = BucketListing::accept(std::move(runners), maxListedRunners);
    // The notice has to be made before the next line moves the list away, as its total counts the
    // Runners kept.
    std::optional<QString> notice = listingNotice(listing);
    runners = std::move(listing.buckets);
    return notice;
}

std::optional<QString> AppModel::listingNotice(const BucketListing& listing)
{
    QStringList problems;
    const qsizetype duplicates = listing.duplicates;
    if (duplicates > 0)
        problems.append(u"The guest listed " + QString::number(duplicates) +
                        (duplicates == 1 ? QStringLiteral(" Runner id more than once")
                                         : QStringLiteral(" Runner ids more than once")) +
                        u"; each Runner is shown once.");
    // The total is the kept Runners plus those beyond the cap: 1000 kept and 5 beyond read as 1005
    // listed, the first 1000 shown. Duplicates are not in this sum; they have their own sentence
    // above, and both may appear.
    if (listing.beyond > 0)
        problems.append(u"The guest listed " +
                        QString::number(listing.buckets.size() + listing.beyond) +
                        u" Runners; Velmora shows the first " +
                        QString::number(maxListedRunners) + u'.');
    if (problems.isEmpty())
        return std::nullopt;
    return problems.join(u' ');
}

QCoro::Task<> AppModel::refresh()
{
    // The list is read on another thread: this model may be gone when it comes back.
    const QPointer<AppModel> self(this);
    try {
        setHealth(co_await m_service.health());
        // A failed list keeps the health just stored.
        // Read off this thread and no further than the cap (an id given twice would make two
        // rows act on one Runner, an endless list every pass over it endless too).
        BucketListing listed = co_await m_service.listBucketsUpTo(maxListedRunners);
        if (!self)
            co_return;
        const std::optional<QString> trimmed = listingNotice(listed);
        // Stored while the reachability still has its old value: after an outage the roll-up stays
        // stopped until setServiceReachable(true), and then comes from the new list, not the stale
        // one.
        setBuckets(std::move(listed.buckets));
        if (m_listNotice != trimmed) {
            m_listNotice = trimmed;
            emit listNoticeChanged();
        }
        setServiceReachable(true);
        m_passOverdue = false;
        // With a whole list this clears lastError, including a failure some other operation left
        // there. With a shortened one the notice goes here too, while m_listNotice keeps it when a
        // later failure replaces lastError.
        setLastError(trimmed);
    } catch (const std::exception& error) {
        // The wait can also end in an error after the model is gone, so this path needs the same
        // check.
        if (!self)
            co_return;
        setServiceReachable(false);
        // A guest that stopped answering fails here once the client gives up on it: the window
        // keeps saying that it does not answer rather than that the service is starting.
        if (!m_passOverdue)
            m_calls.recordFailure(error);
        // Leaves the previous list in place and skips the sweep and the watchers, which are meant
        // to work from a list just read.
        co_return;
    }
    // The outcome handler is passed on even when empty; only the reporter and the sweep itself are
    // required.
    if (m_templateRunReporter && m_templateRunSweep)
        m_templateRunSweep(m_buckets, m_templateRunReporter, m_runOutcomeHandler);
    m_vibeSync.syncWatchers();
}

QCoro::Task<std::optional<BucketStatus>> AppModel::status(QString bucketId)
{
    // The id is taken by value, so it lives in the coroutine's frame and does not depend on the
    // caller's string while the guest answers.
    co_return co_await m_calls.recording(m_service.status(std::move(bucketId)));
}

QCoro::Task<std::optional<ConfigValidation>> AppModel::validate(QByteArray configJSON)
{
    co_return co_await m_calls.recording(m_service.validateConfig(std::move(configJSON)));
}

void AppModel::markPassOverdue(const QString& text)
{
    // While this flag is set, a failing refresh() leaves lastError untouched; a successful one or
    // markServiceUnavailable() resets it.
    m_passOverdue = true;
    setServiceReachable(false);
    setLastError(text);
}

void AppModel::markServiceUnavailable()
{
    m_passOverdue = false;
    setServiceReachable(false);
    setLastError(std::nullopt);
}
