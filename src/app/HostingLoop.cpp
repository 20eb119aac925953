#include "HostingLoop.h"

#include "account-model/ProtectionModel.h"
#include "account-model/VelmoraModel.h"
#include "account-ui/LiveAppRunnerSet.h"
#include "core/Detach.h"
#include "storage/EncryptedSpace.h"
#include "storage/EncryptedVolume.h"

#include <QCoreApplication>

#include <algorithm>

namespace app {

HostingLoop::HostingLoop(AppModel& appModel, VelmoraModel& velmora, ProtectionModel& protection,
                         IsRunning isRunning, ToastSink showToast, core::Sleeper& sleeper,
                         storage::EncryptedSpace& encryptedSpace, QObject* parent)
    : QObject(parent)
    , m_appModel(&appModel)
    , m_velmora(&velmora)
    , m_protection(&protection)
    , m_isRunning(std::move(isRunning))
    , m_showToast(std::move(showToast))
    , m_sleeper(sleeper)
    , m_encryptedSpace(encryptedSpace)
    , m_watchdog(new QTimer(this))
{
    m_watchdog->setSingleShot(true);
    connect(m_watchdog, &QTimer::timeout, this, &HostingLoop::reportOverduePass);
}

void HostingLoop::reportOverduePass()
{
    if (!m_task.isRunning() || !m_appModel)
        return;
    const qint64 seconds = (m_overdueAfter.count() + 999) / 1000;
    m_appModel->markPassOverdue(
        u"Ostrel is not answering: no reply for " + QString::number(seconds) +
        (seconds == 1 ? QStringLiteral(" second") : QStringLiteral(" seconds")) +
        u". Velmora keeps waiting for it.");
    emit passOverdue();
}

HostingLoop::~HostingLoop() = default; // m_task goes first and cancels the loop

void HostingLoop::restart()
{
    m_task.reset();
    m_watchdog->stop();
    installHooks();
    if (!m_appModel)
        return;
    if (!m_isRunning()) {
        m_appModel->markServiceUnavailable();
        m_appModel->setStorageProblem(std::nullopt);
        return;
    }
    m_task.setKey(true, [this](core::CancelToken token) { return loop(std::move(token)); });
}

// The loop

namespace {

// The jobs report their own failures; one that throws all the same must not end the loop.
QCoro::Task<> guarded(QCoro::Task<> job, const char* what)
{
    try {
        co_await job;
    } catch (const std::exception&) {
        core::logTaskFailure(what, std::current_exception());
    }
}

} // namespace

bool HostingLoop::stillWanted(const core::CancelToken& token) const
{
    return !token.isCancelled() && m_appModel && m_velmora;
}

QCoro::Task<> HostingLoop::loop(core::CancelToken token)
{
    // After every wait: this object may be gone, or a restart may have cancelled this run. A
    // cancelled run ends there rather than finishing its pass beside the run that replaced it.
    const QPointer<HostingLoop> self(this);
    quint64 t = 0;
    for (;;) {
        if (!self || !stillWanted(token) || !m_isRunning())
            co_return;
        m_watchdog->start(m_overdueAfter);
        co_await guarded(m_appModel->refresh(), "Runner refresh");
        if (!self || !stillWanted(token))
            co_return;
        if (t % 8 == 0) {
            co_await guarded(m_velmora->pollConnection(), "connection poll");
            if (!self || !stillWanted(token))
                co_return;
            co_await guarded(m_velmora->refreshLiveAppSync(), "Live App report refresh");
            if (!self || !stillWanted(token))
                co_return;
            co_await guarded(m_velmora->refreshLiveAppFailbackPending(), "failback flag refresh");
            if (!self || !stillWanted(token))
                co_return;
        }
        if (t % 30 == 0) {
            co_await guarded(m_velmora->refreshTerminalAccess(), "terminal access check");
            if (!self || !stillWanted(token))
                co_return;
        }
        if (t % 5 == 0 && !m_healing) {
            m_healing = true;
            core::detach(heal(self, token), "encrypted space heal");
        }
        if (t % 10 == 0) {
            co_await guarded(m_appModel->refreshHttpPortsForVisibleBuckets(), "HTTP port refresh");
            if (!self || !stillWanted(token))
                co_return;
            m_appModel->refreshReservedPortsForVisibleBuckets();
        }
        ++t;
        m_watchdog->stop();
        try {
            co_await m_sleeper.sleep(passInterval, token);
        } catch (const core::CancelledError&) {
            // The check at the top of the pass ends the loop.
        }
    }
}

// The hooks

void HostingLoop::installHooks()
{
    if (!m_appModel || !m_protection)
        return;
    const QPointer<HostingLoop> self(this);
    // Each hook is a plain closure that hands its values to a coroutine function: the closure
    // can be replaced while the work it started is still running.
    m_appModel->setTemplateRunReporter([self](QString templateId, bool ok) {
        return reportTemplateRun(self, std::move(templateId), ok);
    });
    m_appModel->setReservedPortsReleaser(
        [self](QList<RunnerReservedPort> ports) { return releasePorts(self, std::move(ports)); });
    m_appModel->setBeforeStartPublishesPublicHost([self] { return publishPublicHost(self); });
    m_protection->setOnLiveAppChange([self](const QString& bucketId, bool on) {
        if (self)
            self->liveAppChanged(bucketId, on);
    });
    m_protection->setOnBackupChange([self](const QString& bucketId, bool on) {
        if (self)
            self->backupChanged(bucketId, on);
    });
    // A deleted Runner leaves the fleet's backup at once.
    m_protection->setOnBackedUpRunnerRemoved([self](const QString& bucketId) {
        if (self)
            self->backupChanged(bucketId, true);
    });
    m_appModel->setRunOutcomeHandler([self](const TemplateRunLedger::Decision& decision) {
        if (self)
            self->showOutcome(decision);
    });
}

QCoro::Task<> HostingLoop::reportTemplateRun(QPointer<HostingLoop> self, QString templateId,
                                             bool ok)
{
    const QPointer<VelmoraModel> account = self ? self->m_velmora : nullptr;
    if (!account)
        co_return;
    co_await account->reportTemplateRun(std::move(templateId), ok);
}

QCoro::Task<> HostingLoop::releasePorts(QPointer<HostingLoop> self, QList<RunnerReservedPort> ports)
{
    const QPointer<VelmoraModel> account = self ? self->m_velmora : nullptr;
    for (const RunnerReservedPort& port : ports) {
        if (!account)
            co_return;
        // One release that fails, even by throwing, must not keep the others from going back
        // or break the delete that asked for them.
        try {
            co_await account->releasePort(port.port, port.protocolName);
        } catch (const std::exception&) {
            core::logTaskFailure("reserved port release", std::current_exception());
        }
    }
}

QCoro::Task<bool> HostingLoop::publishPublicHost(QPointer<HostingLoop> self)
{
    const QPointer<VelmoraModel> account = self ? self->m_velmora : nullptr;
    if (!account)
        co_return false;
    bool published = false;
    try {
        published = co_await account->publishPublicHostToGuest();
    } catch (const std::exception&) {
        core::logTaskFailure("public host publishing", std::current_exception());
    }
    co_return published;
}

void HostingLoop::liveAppChanged(const QString& bucketId, bool on)
{
    if (!m_appModel || !m_protection || !m_velmora)
        return;
    const QHash<QString, RunnerProtection> switches = m_protection->state();
    const auto isLiveApp = [&switches](const QString& id) { return switches.value(id).liveApp; };
    const QList<BucketSummary> buckets = m_appModel->buckets();
    const bool anyLiveAppOn = m_protection->anyLiveAppOn();
    const LiveAppRunners runners = LiveAppRunnerSet::build(buckets, isLiveApp);
    const bool hasDocker = LiveAppRunnerSet::hasDocker(buckets, isLiveApp);
    core::detach(m_velmora->setLiveApp(bucketId, on, anyLiveAppOn, hasDocker, runners),
                 "Live App change");
}

void HostingLoop::backupChanged(const QString& bucketId, bool on)
{
    if (m_velmora)
        core::detach(m_velmora->runBackup(bucketId, on), "backup run");
}

void HostingLoop::showOutcome(const TemplateRunLedger::Decision& decision)
{
    const QList<BucketSummary> buckets =
        m_appModel ? m_appModel->buckets() : QList<BucketSummary>{};
    const auto found =
        std::find_if(buckets.cbegin(), buckets.cend(), [&decision](const BucketSummary& runner) {
            return runner.id == decision.bucketId;
        });
    std::optional<QString> publicURL;
    if (found != buckets.cend() && m_velmora && m_velmora->isGreen() && !found->ports.isEmpty()) {
        if (const std::optional<VelmoraLink> link = m_velmora->link())
            publicURL = link->publicURLFor(found->ports.first());
    }
    const RunnerToast toast{decision.bucketId,
                            found != buckets.cend() ? found->displayName() : decision.bucketId,
                            RunnerToast::kindFor(decision.ok, publicURL)};
    if (m_showToast)
        m_showToast(toast);
}

// Healing

QCoro::Task<> HostingLoop::heal(QPointer<HostingLoop> self, core::CancelToken token)
{
    // The space outlives the loop; the flag is the loop's own. What the heal tells (from any
    // thread) reaches the Runner model on this one.
    storage::EncryptedSpace& space = self->m_encryptedSpace;
    const auto status = [self](const QString& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (self)
                    self->spaceStatus(text);
            },
            Qt::QueuedConnection);
    };
    const bool remounting = co_await space.healIfNeeded(true, status, token);
    if (!self)
        co_return;
    self->m_healing = false;
    // Nothing to remount: the space is there, or none is configured.
    if (!remounting && !token.isCancelled())
        self->spaceStatus({});
}

void HostingLoop::spaceStatus(const QString& text)
{
    if (!m_appModel)
        return;
    // The space went away (or could not be opened again): the Runners are cut off from their
    // data until it is back, and say so at once.
    if (text.isEmpty() || text == storage::EncryptedVolume::unlockedStatus)
        m_appModel->setStorageProblem(std::nullopt);
    else
        m_appModel->setStorageProblem(storageUnreachableText);
}

} // namespace app
