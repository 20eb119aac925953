#pragma once

// The one observable model of the user's Runners, on the GUI thread. Every screen reads the
// Runner list, the guest's health, the rolled-up state and the per-Runner caches from it, and
// every Runner operation on the guest goes through it.
//
// Each operation makes exactly one guest call (no retry, no time-out of its own) and addresses a
// Runner by its scope (pocId, else "local") and id. A failure is not passed on: its text
// (friendlyServiceError) replaces lastError and the operation answers nothing, false or an
// empty list. The few exceptions are marked below: *silent* operations leave lastError alone,
// *throwing* ones hand the guest client's error to the caller. lastError is cleared only where
// an operation says so; a successful refresh always clears it.
//
// Observed fields notify only on change: assigning an equal value stores it silently. Setting
// or removing one Runner's entry of a map, and installing a hook, always notify, except an
// unchanged HTTP probe answer (see RunnerPortCache).
//
// Operations run while others wait on the guest; nothing guards against overlap, the later
// assignment wins. The model lives as long as the application: operations still running when
// it is destroyed would resume on a dead object, so it must outlive them.

#include "RunnerCalls.h"
#include "RunnerPassThrough.h"
#include "RunnerPortCache.h"
#include "SharedVolumeReviews.h"
#include "VibeSourceStore.h"
#include "VibeSourceSync.h"
#include "guest-api/BucketService.h"
#include "guest-api/RunnerReservedPort.h"
#include "templates/TemplateRunLedger.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

// An AI fix of a compose file, waiting for the compose editor of its Runner, or of the Runner's
// configuration file (".tovel/config.json"), waiting for the configuration editor.
struct PendingComposeFix {
    enum class Target { compose, configuration };
    QString bucketId;
    QString content;
    Target target = Target::compose;

    bool operator==(const PendingComposeFix&) const = default;
};

// The façade keeps the observed state, the hooks and the lifecycle; the port caches, the
// shared-volume reviews, the source-folder sync and the pass-through operations are helpers it
// owns and forwards to, with their notifications re-emitted as its own.
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Health> health READ health NOTIFY healthChanged)
    Q_PROPERTY(QList<BucketSummary> buckets READ buckets NOTIFY bucketsChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool serviceReachable READ serviceReachable NOTIFY serviceReachableChanged)
    Q_PROPERTY(RollupState overall READ overall NOTIFY overallChanged)
    Q_PROPERTY(
        std::optional<QString> storageProblem READ storageProblem NOTIFY storageProblemChanged)
    Q_PROPERTY(ReservedPortsMap reservedPortsByBucket READ reservedPortsByBucket NOTIFY
                   reservedPortsByBucketChanged)
    Q_PROPERTY(std::optional<PendingComposeFix> pendingComposeFix READ pendingComposeFix NOTIFY
                   pendingComposeFixChanged)
    Q_PROPERTY(StartErrorMap startErrors READ startErrors NOTIFY startErrorsChanged)
    Q_PROPERTY(
        HttpPortsMap httpPortsByBucket READ httpPortsByBucket NOTIFY httpPortsByBucketChanged)
    Q_PROPERTY(SharedVolumeReviewMap sharedVolumeReviews READ sharedVolumeReviews NOTIFY
                   sharedVolumeReviewsChanged)

public:
    using ReservedPortsMap = RunnerPortCache::ReservedPortsMap; // by Runner id
    using HttpPortsMap = RunnerPortCache::HttpPortsMap;         // by Runner id
    using StartErrorMap = QMap<QString, QString>;               // by Runner id

    // The last shared-volume review of each Runner, by Runner id.
    using SharedVolumeReviewMap = SharedVolumeReviews::ReviewMap;

    // The hooks through which the main window connects the model to the account side. The
    // model never sees them fail.
    // Publishes the public host on the guest before a start; false when it was not published.
    using PublicHostHook = std::function<QCoro::Task<bool>()>;
    // Gives a deleted Runner's reserved public ports back.
    using ReservedPortsReleaser = std::function<QCoro::Task<>(QList<RunnerReservedPort>)>;
    // Reports a template run's outcome (template id, ok) to the account service.
    using TemplateRunReporter = std::function<QCoro::Task<>(QString, bool)>;
    // Shows a Runner's first-start outcome; called on the GUI thread.
    using RunOutcomeHandler = std::function<void(const TemplateRunLedger::Decision&)>;
    // The template-run ledger sweep over a fresh Runner list, with the reporter and the
    // (possibly empty) outcome handler. Installed by whoever owns the ledger.
    using TemplateRunSweep = std::function<void(
        const QList<BucketSummary>&, const TemplateRunReporter&, const RunOutcomeHandler&)>;
    // Drops what the template-run ledger holds for a deleted Runner (its id may come back for
    // another Runner). Installed by whoever owns the ledger.
    using TemplateRunForget = std::function<void(const QString& bucketId)>;

    // The texts of refused operations.
    static const QString startRefusedText;
    static const QString restartRefusedText;
    static const QString creationFailedText;
    static const QString sampleContentUnavailableText;
    // The text stored when the guest lists a Runner whose id cannot name a folder.
    static QString unsafeRunnerIdText(const QString& bucketId);

    // `service` and `dataFolder` (the Runners' data folder shared with the guest) are not owned
    // and must outlive the model. The model remembers and watches source folders with
    // `sourceFolders`.
    AppModel(BucketService& service, const storage::RunnerDataFolder& dataFolder,
             VibeSourceSync::Folders sourceFolders, QObject* parent = nullptr);
    ~AppModel() override;

    // The guest client itself, for calls whose failures must not reach lastError.
    BucketService& service() const { return m_service; }
    // The Runners' data folder the model reads their files from; editors of those files use it.
    const storage::RunnerDataFolder& dataFolder() const { return m_dataFolder; }

    // The text of a guest failure for lastError and startErrors: the guest's own "error" from a
    // JSON reply body, a sentence for a duplicate Runner name, else the error's description.
    static QString friendlyServiceError(const std::exception& error);

    // The scope a Runner is addressed by: its pocId, else "local".
    static QString scope(const BucketSummary& runner);
    // A Runner of type "docker" or "docker-compose".
    static bool isDockerRunner(const BucketSummary& runner);

    // Observed state.
    const std::optional<Health>& health() const { return m_health; }
    const QList<BucketSummary>& buckets() const { return m_buckets; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    // Screens that call the guest client directly store their failures here too.
    void setLastError(std::optional<QString> error);
    // What the last Runner list left out (ids listed twice, Runners past the cap), for the
    // window to show beside the list; none when it was taken whole.
    const std::optional<QString>& listNotice() const { return m_listNotice; }
    bool serviceReachable() const { return m_serviceReachable; }
    // "stopped" while the guest is unreachable; else the worst Runner state in the order failed,
    // degraded, starting, running; else "stopped". Never "unknown".
    RollupState overall() const { return m_overall; }
    const ReservedPortsMap& reservedPortsByBucket() const
    {
        return m_ports.reservedPortsByBucket();
    }
    const std::optional<PendingComposeFix>& pendingComposeFix() const
    {
        return m_pendingComposeFix;
    }
    const StartErrorMap& startErrors() const { return m_startErrors; }
    const HttpPortsMap& httpPortsByBucket() const { return m_ports.httpPortsByBucket(); }

    // Hooks; each installation replaces the previous one and notifies.
    void setBeforeStartPublishesPublicHost(PublicHostHook hook);
    void setReservedPortsReleaser(ReservedPortsReleaser hook);
    void setTemplateRunReporter(TemplateRunReporter hook);
    void setRunOutcomeHandler(RunOutcomeHandler hook);
    void setTemplateRunSweep(TemplateRunSweep sweep);
    void setTemplateRunForget(TemplateRunForget forget);

    // State and refresh.
    // Health, then the Runner list; on success reachable, lastError cleared, then the template
    // run sweep (only with a reporter installed). On failure unreachable with the failure's text;
    // the list is kept.
    QCoro::Task<> refresh();
    QCoro::Task<std::optional<BucketStatus>> status(QString bucketId);
    QCoro::Task<std::optional<ConfigValidation>> validate(QByteArray configJSON);
    // The machine is not running: unreachable, no error.
    void markServiceUnavailable();
    // A pass over the guest has not ended in time: unreachable, with `text` as lastError,
    // until a refresh succeeds again (a refresh that fails meanwhile keeps the text).
    void markPassOverdue(const QString& text);
    // The Runners' storage is out of reach while the guest runs (the encrypted space's disk
    // went away): the text says so, and no Runner that runs reads better than degraded until
    // it is cleared. Equal values notify nobody.
    const std::optional<QString>& storageProblem() const { return m_storageProblem; }
    void setStorageProblem(std::optional<QString> problem);
    // Replaces one Runner's entry of reservedPortsByBucket.
    void setReservedPorts(QList<RunnerReservedPort> ports, const QString& bucketId);
    // A port the account just reserved for Runner `bucketId` joins its entry. One the
    // configuration file could not take (`saved` false) stays in the entry through every later
    // read of the file until the file lists it or the Runner goes, so that deleting the Runner
    // still releases it.
    void addReservedPort(const RunnerReservedPort& port, const QString& bucketId, bool saved);

    // Lifecycle.
    // A docker Runner is refused while the public-host hook answers false. The outcome (the
    // refusal, the failure or the refresh's text; none) becomes the Runner's start error.
    QCoro::Task<> start(BucketSummary runner);
    QCoro::Task<> stop(BucketSummary runner);
    QCoro::Task<> restart(BucketSummary runner);
    // `delete`. Clears lastError first; on success releases the cached reserved ports, drops the
    // Runner's caches and refreshes.
    QCoro::Task<bool> deleteBucket(BucketSummary runner);
    // Gives a Runner's cached reserved ports back through the releaser and forgets them; for a
    // Runner that is gone without a delete of this model's.
    QCoro::Task<> releaseReservedPorts(QString bucketId);
    QCoro::Task<std::optional<CreateBucketResponse>>
    createBucket(QString named, QString type, std::optional<RunnerCreateRuntime> runtime);
    QCoro::Task<std::optional<CreateBucketResponse>> createStaticBucket(QString named);
    QCoro::Task<std::optional<SampleContentResponse>> createSampleContent(BucketSummary runner);
    // Silent.
    QCoro::Task<std::optional<ComposeStartProgress>> startProgress(QString bucketId, QString pocId);
    void stagePendingComposeFix(const QString& bucketId, const QString& content);
    // The pending compose fix's content when it is for this Runner (and it is then no longer
    // pending). A configuration fix is never taken here.
    std::optional<QString> takePendingComposeFix(const QString& bucketId);
    // The same for a fix of the Runner's configuration file, which replaces any pending fix.
    void stagePendingConfigFix(const QString& bucketId, const QString& content);
    std::optional<QString> takePendingConfigFix(const QString& bucketId);

    // Port caches. Both never fail and leave lastError alone, except that a Runner id that
    // cannot name a folder is refused with unsafeRunnerIdText().
    // One probe request per listed Runner, one after another; a failed probe keeps the entry.
    QCoro::Task<> refreshHttpPortsForVisibleBuckets();
    // The most Runners a list is taken with; the rest, and entries repeating an earlier id,
    // are left out and said so in lastError.
    static constexpr qsizetype maxListedRunners = 1000;
    // Leaves in `runners` what is taken of a guest's list; the text for lastError when
    // something was left out.
    static std::optional<QString> acceptedRunnerList(QList<BucketSummary>& runners);
    // The text for what `listing` left out; none when nothing was.
    static std::optional<QString> listingNotice(const BucketListing& listing);
    // Reads every listed Runner's configuration file in the data folder shared with the guest;
    // a file that cannot be read or decoded gives an empty list.
    void refreshReservedPortsForVisibleBuckets();
    // One Runner's reserved public ports as its configuration file lists them, read the same
    // way; empty when the file cannot be read or decoded, or the id cannot name a folder.
    // Changes nothing.
    QList<RunnerReservedPort> reservedPortsInConfig(const QString& bucketId) const;

    // Pass-through operations. Unmarked ones record their failure in lastError.
    QCoro::Task<QList<ActivityLogEntry>> activityLog(std::optional<qint64> limit); // silent
    QCoro::Task<std::optional<ComposeValidation>> validateCompose(BucketSummary runner,
                                                                  QString content);
    QCoro::Task<std::optional<ComposeActionResult>> composeAction(BucketSummary runner,
                                                                  QString action);
    // Clears lastError, "down", then start whatever "down" gave.
    QCoro::Task<> recreateCompose(BucketSummary runner);
    QCoro::Task<> setAutoStart(BucketSummary runner, bool enabled); // refreshes after success
    QCoro::Task<> provisionDocker();                                // silent
    QCoro::Task<bool> wasmRuntimeReady();                           // silent
    QCoro::Task<bool> installWasmRuntime();                         // clears lastError first
    QCoro::Task<std::optional<StorageInfo>> storage();              // silent
    QCoro::Task<std::optional<PruneResult>> pruneDocker();
    QCoro::Task<std::optional<RunnerLogs>> logs(BucketSummary runner, qint64 lines);
    // Throws the guest client's error.
    QCoro::Task<ShellSession> startShell(BucketSummary runner, std::optional<QString> container,
                                         std::optional<QString> command);
    QCoro::Task<QStringList> shellContainers(BucketSummary runner); // never fails
    QUrl shellReadURL(const BucketSummary& runner, const QString& sessionId) const;
    // Throws the guest client's error.
    QCoro::Task<> shellWrite(BucketSummary runner, QString sessionId, QString text);
    QCoro::Task<> stopShell(BucketSummary runner, QString sessionId); // silent
    // The four Git operations clear lastError first.
    QCoro::Task<std::optional<GitConfig>> gitConfig(BucketSummary runner);
    QCoro::Task<bool> setGitConfig(GitConfig config, BucketSummary runner);
    // Refreshes after success, before the record is returned.
    QCoro::Task<std::optional<DeploymentRecord>> refreshFromGit(BucketSummary runner, bool force);
    QCoro::Task<QList<DeploymentRecord>> gitDeployments(BucketSummary runner);
    QCoro::Task<std::optional<DockerRuntimeStatus>> dockerRuntimeStatus();    // silent
    QCoro::Task<QList<HostVolumeInfo>> hostVolumeInfos(BucketSummary runner); // silent

    // Shared docker volumes. The last review of each Runner, kept in memory; an entry is
    // replaced by each successful load and never removed.
    const SharedVolumeReviewMap& sharedVolumeReviews() const { return m_sharedVolumes.reviews(); }
    // Loads and caches the Runner's review.
    QCoro::Task<std::optional<SharedVolumeReviewResponse>> sharedVolumeReview(BucketSummary runner);
    // The first request of the cached review that the Runner's grants do not cover and the user
    // has not answered in this run; sends nothing.
    std::optional<SharedVolumeRequest>
    pendingSharedVolumeDecision(const BucketSummary& runner) const;
    // Authorises the volume with its effective mode and the review's compose digest (loading
    // the review first when none is cached), then dismisses it and starts the Runner. True when
    // the guest accepted the authorisation, whatever the start did; false, without a request,
    // for a key the review does not hold.
    QCoro::Task<bool> approveSharedVolume(BucketSummary runner, QString key);
    // Hides the request until the application quits; sends nothing, never fails.
    QCoro::Task<> declineSharedVolume(BucketSummary runner, QString key);
    // Forgets every dismissal of the Runner.
    void resetSharedVolumeDismissals(const BucketSummary& runner);

    // Source-folder sync: handed to VibeSourceSync, whose header says what each call does.
    static inline const QString& noVibeSourceText = VibeSourceSync::noVibeSourceText;
    void rememberVibeSource(const QString& folder, const QString& bucketId);
    std::optional<QString> vibeSourceURL(const QString& bucketId) const;
    std::optional<bool> vibeSyncEnabled(const QString& bucketId) const;
    QCoro::Task<> refreshVibeSyncEnabled(BucketSummary runner);
    QCoro::Task<bool> setVibeSyncEnabled(bool enabled, BucketSummary runner);
    QCoro::Task<std::optional<VibeSourceSyncResult>> syncVibeSourceAndRestart(BucketSummary runner);
    QStringList vibeWatcherIds() const;

signals:
    void healthChanged();
    void bucketsChanged();
    void lastErrorChanged();
    void listNoticeChanged();
    void serviceReachableChanged();
    void overallChanged();
    void storageProblemChanged();
    void reservedPortsByBucketChanged();
    void pendingComposeFixChanged();
    void startErrorsChanged();
    void httpPortsByBucketChanged();
    void beforeStartPublishesPublicHostChanged();
    void reservedPortsReleaserChanged();
    void templateRunReporterChanged();
    void runOutcomeHandlerChanged();
    void sharedVolumeReviewsChanged();
    // The set of answered shared-volume requests itself stays private.
    void dismissedSharedVolumeKeysChanged();
    void vibeWatchersChanged();
    void vibeSyncEnabledByBucketChanged();

private:
    void setHealth(std::optional<Health> health);
    void setBuckets(QList<BucketSummary> buckets);
    void setServiceReachable(bool reachable);
    void setPendingComposeFix(std::optional<PendingComposeFix> fix);
    void updateOverall();

    // One Runner's entry of the start errors; always notifies.
    void setStartError(const QString& bucketId, const QString& text);
    void removeStartError(const QString& bucketId);

    std::optional<Health> m_health;
    QList<BucketSummary> m_buckets;
    std::optional<QString> m_lastError;
    std::optional<QString> m_listNotice;
    bool m_serviceReachable = false;
    bool m_passOverdue = false; // markPassOverdue's text stands
    RollupState m_overall = RollupState::stopped;
    std::optional<QString> m_storageProblem;
    PublicHostHook m_beforeStartPublishesPublicHost;
    ReservedPortsReleaser m_reservedPortsReleaser;
    std::optional<PendingComposeFix> m_pendingComposeFix;
    BucketService& m_service;
    const storage::RunnerDataFolder& m_dataFolder;
    TemplateRunReporter m_templateRunReporter;
    RunOutcomeHandler m_runOutcomeHandler;
    TemplateRunSweep m_templateRunSweep;
    TemplateRunForget m_templateRunForget;
    StartErrorMap m_startErrors;
    // The helpers, after the state they reach through the model.
    RunnerCalls m_calls;
    RunnerPortCache m_ports;
    SharedVolumeReviews m_sharedVolumes;
    VibeSourceSync m_vibeSync;
    RunnerPassThrough m_passThrough;
};
