// The template install: one template becomes a running docker Runner. Every failure after the
// Runner exists and before it is started removes the Runner again, with every public port the
// install reserved for it; a failed first start keeps the Runner and offers "Try Again".

#include "NewRunnerWizard.h"

#include "core/Detach.h"
#include "core/Error.h"
#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "hosting/SetupLog.h"
#include "platform/Preferences.h"
#include "runners/AppModel.h"
#include "runners/RunnerConfig.h"
#include "runners/TemplateRunnerFiles.h"
#include "templates/TemplateInstallJournal.h"
#include "templates/TemplateRunLedger.h"

#include <QDir>

namespace {

const QString kDocker = QStringLiteral("docker");
const QString kLocal = QStringLiteral("local");

// The label of a reserved port: the template's name, then "-offset" for an extra port.
QString portLabel(const QString& name, qint64 offset)
{
    return offset == 0 ? name : name + u'-' + QString::number(offset);
}

QCoro::Task<bool> pause(core::Sleeper& sleeper, std::chrono::milliseconds duration)
{
    const core::CancelToken never;
    try {
        co_await sleeper.sleep(duration, never);
    } catch (const core::CancelledError&) {
        // A cut-short pause only makes the next attempt come sooner.
    }
    co_return true;
}

const QString vanishedSuffix =
    QStringLiteral(" is no longer in the Runner list \u2014 nothing was started. Try again.");

bool listed(const AppModel& model, const QString& id)
{
    for (const BucketSummary& runner : model.buckets()) {
        if (runner.id == id)
            return true;
    }
    return false;
}

// Listed now, or after one more look at the guest's list.
QCoro::Task<bool> stillListed(AppModel& model, QString id)
{
    if (listed(model, id))
        co_return true;
    co_await model.refresh();
    co_return listed(model, id);
}

QString setUpFailedText(const QString& reason)
{
    return QStringLiteral("Couldn't set up the template \u2014 the Runner was removed. (") +
           reason + u')';
}

} // namespace

QCoro::Task<> NewRunnerWizard::runTemplateInstall(std::shared_ptr<NewRunnerWizard> self,
                                                  DeployTemplate chosen)
{
    // 1. The Runner.
    self->m_missedReservations.clear();
    self->m_installKey.reset();
    self->m_journalKey.reset();
    self->setInstallMessage(QStringLiteral("Creating the Runner\u2026"));
    RunnerCreateRuntime runtime;
    if (self->m_mailEnabled)
        runtime.mail = RunnerMailConfiguration{true, true};
    runtime.extraPorts = chosen.extraPorts;
    // Written down before anything is asked for, so that a process that dies on the way leaves
    // enough to undo it at the next start.
    platform::Preferences& preferences = *self->m_dependencies.install.preferences;
    QStringList before;
    for (const BucketSummary& runner : self->m_model.buckets())
        before.append(runner.id);
    self->m_journalKey = TemplateInstallJournal::begin(self->m_name.trimmed(), before, preferences);
    const std::optional<CreatedRunner> created = co_await createTemplateRunner(self, runtime);
    if (!created) {
        TemplateInstallJournal::end(*self->m_journalKey, preferences);
        self->finishFailed(self->m_model.lastError().value_or(createFailedText));
        co_return;
    }
    const QString id = created->id;
    TemplateInstallJournal::setRunner(*self->m_journalKey, id, preferences);
    QList<RunnerReservedPort> reserved;
    // 2. Public ports, through the account.
    if (self->m_callbacks.onReservePort) {
        const QList<TemplateDeploy::ReservationTarget> targets =
            TemplateDeploy::reservationOffsetsWithProtocol(chosen, self->m_exposeExtraPorts);
        // The options promised these ports ("reserved automatically"): a miss is told at the
        // end. A miss among extra ports the user chose to expose stays a quiet skip.
        const bool reservedAutomatically = chosen.externalPorts && !chosen.externalPorts->isEmpty();
        for (const TemplateDeploy::ReservationTarget& target : targets) {
            const QString label = portLabel(chosen.name, target.offset);
            const std::optional<RunnerReservedPort> port = co_await self->m_callbacks.onReservePort(
                created->port + target.offset, target.proto, label);
            if (port) {
                TemplateInstallJournal::addReservation(*self->m_journalKey, *port, preferences);
                reserved.append(*port);
            } else if (reservedAutomatically)
                self->m_missedReservations.append(label);
        }
    }
    if (self->m_stopRequested) {
        co_await abandonInstall(self, id, reserved, std::nullopt);
        co_return;
    }

    // 3. The compose file and the starter files.
    self->setInstallMessage(QStringLiteral("Writing ") + chosen.name +
                            QStringLiteral("'s configuration\u2026"));
    QString folder;
    std::optional<QString> folderError;
    try {
        folder = RunnerConfigFile(self->m_model.dataFolder(), id).runnerFolder();
    } catch (const core::Error& error) {
        folderError = error.description();
    }
    if (folderError) {
        const std::optional<QString> text = setUpFailedText(*folderError);
        co_await abandonInstall(self, id, reserved, text);
        co_return;
    }
    const qint64 port = created->port;
    auto writing = core::offThread([folder, chosen, port] {
        try {
            if (!QDir().mkpath(folder))
                return std::optional<QString>(QStringLiteral("The Runner's folder could not be "
                                                             "made."));
            TemplateRunnerFiles::writeComposeAndStarters(folder, chosen, port);
            return std::optional<QString>();
        } catch (const core::Error& error) {
            return std::optional<QString>(error.description());
        }
    });
    const std::optional<QString> writeError = co_await std::move(writing);
    if (writeError) {
        const std::optional<QString> text = setUpFailedText(*writeError);
        co_await abandonInstall(self, id, reserved, text);
        co_return;
    }

    // 4. The template's keys in the configuration file the guest wrote.
    TemplateDeploy::ConfigSettings settings = TemplateRunnerFiles::settingsFor(
        chosen, reserved, TemplateDeploy::requestFieldValues(chosen, self->m_fieldValues));
    const bool merged = co_await mergeTemplateConfig(self, id, std::move(settings));
    if (!merged && self->m_dependencies.install.setupLog) {
        self->m_dependencies.install.setupLog->log(
            QStringLiteral("\u26a0\ufe0f Could not persist template config to ") + id +
            QStringLiteral("/.tovel/config.json after ") + QString::number(configAttempts) +
            QStringLiteral(" attempts (the shared folder never showed a valid config) \u2014 TCP "
                           "Access / readiness checks won't reflect the template for this "
                           "Runner."));
    }
    if (self->m_stopRequested) {
        co_await abandonInstall(self, id, reserved, std::nullopt);
        co_return;
    }

    // 5. The guest's Docker runtime.
    const std::optional<QString> dockerFailure = co_await waitForDockerRuntime(self);
    if (dockerFailure) {
        co_await abandonInstall(self, id, reserved, dockerFailure);
        co_return;
    }

    // 6. The guest reads the compose file.
    BucketSummary row;
    row.id = id;
    row.name = created->name;
    row.pocId = created->pocId;
    row.type = kDocker;
    row.state = QString();
    row.instances = 1;
    row.ports = {created->port};
    const bool visible = co_await checkComposeVisible(self, row);
    if (!visible) {
        const std::optional<QString> text = chosen.name + composeTimeoutSuffix;
        co_await abandonInstall(self, id, reserved, text);
        co_return;
    }
    if (self->m_stopRequested) {
        co_await abandonInstall(self, id, reserved, std::nullopt);
        co_return;
    }

    // 7 and 8. Record, start, and hand the Runner on; a Runner gone from the list by now is
    // not recorded.
    const bool present = co_await stillListed(self->m_model, id);
    if (!present) {
        const std::optional<QString> text = chosen.name + vanishedSuffix;
        co_await abandonInstall(self, id, reserved, text);
        co_return;
    }
    if (self->m_stopRequested) {
        co_await abandonInstall(self, id, reserved, std::nullopt);
        co_return;
    }
    self->m_installKey = TemplateRunLedger::record(id, chosen.id, preferences);
    // Made whole: from here a Runner that does not start stays, with "Try Again".
    TemplateInstallJournal::end(*self->m_journalKey, preferences);
    if (!reserved.isEmpty())
        self->m_model.setReservedPorts(reserved, id);
    self->setInstallMessage(QStringLiteral("Downloading and starting ") + chosen.name +
                            QStringLiteral("\u2026"));
    co_await startInstalled(self, chosen, id);
}

QCoro::Task<std::optional<NewRunnerWizard::CreatedRunner>>
NewRunnerWizard::createTemplateRunner(std::shared_ptr<NewRunnerWizard> self,
                                      RunnerCreateRuntime runtime)
{
    const QString name = self->m_name;
    QSet<QString> before;
    for (const BucketSummary& runner : self->m_model.buckets())
        before.insert(runner.id);
    const std::optional<CreateBucketResponse> response =
        co_await self->m_model.createBucket(name, kDocker, runtime);
    if (response) {
        const CreatedBucket& bucket = response->bucket;
        co_return CreatedRunner{bucket.id, bucket.name, bucket.pocId, bucket.port};
    }
    const QString error = self->m_model.lastError().value_or(createFailedText);
    if (!wizard::connectionLost(error))
        co_return std::nullopt;
    // The guest may have made the Runner all the same: take that one rather than leave it.
    const std::optional<QString> found = co_await findCreatedLate(self, name, before);
    if (!found)
        co_return std::nullopt;
    for (const BucketSummary& runner : self->m_model.buckets()) {
        if (runner.id == *found && !runner.ports.isEmpty())
            co_return CreatedRunner{runner.id, runner.name, runner.pocId, runner.ports.first()};
    }
    // Listed without a port: nothing can be written for it, so it goes again.
    co_await rollback(self, *found);
    co_return std::nullopt;
}

QCoro::Task<bool> NewRunnerWizard::mergeTemplateConfig(std::shared_ptr<NewRunnerWizard> self,
                                                       QString id,
                                                       TemplateDeploy::ConfigSettings settings)
{
    // The configuration file's one writer, which holds the file's lock.
    const RunnerConfigFile file(self->m_model.dataFolder(), id);
    for (int tried = 1; tried <= configAttempts; ++tried) {
        auto attempt =
            core::offThread([file, settings] { return file.mergeTemplateSettings(settings); });
        const bool merged = co_await std::move(attempt);
        if (merged)
            co_return true;
        if (tried < configAttempts)
            co_await pause(self->sleeper(), configPause);
    }
    co_return false;
}

QCoro::Task<std::optional<QString>>
NewRunnerWizard::waitForDockerRuntime(std::shared_ptr<NewRunnerWizard> self)
{
    BucketService& service = self->m_model.service();
    try {
        const DockerRuntimeStatus first = co_await service.dockerRuntimeStatus();
        if (first.installed)
            co_return std::nullopt;
    } catch (const std::exception&) {
        // The guest did not answer: the compose check tells whether it can go on.
        co_return std::nullopt;
    }
    self->setInstallMessage(
        QStringLiteral("Installing the Docker runtime (one-time, ~1\u20132 min)\u2026"));
    for (int poll = 1; poll <= installDockerPolls; ++poll) {
        try {
            const DockerRuntimeStatus status = co_await service.dockerRuntimeStatus();
            if (status.installed)
                co_return std::nullopt;
            if (status.state == u"failed")
                co_return QStringLiteral("Docker runtime install failed \u2014 ") +
                    status.error.value_or(QStringLiteral("see Logs")) + u'.';
        } catch (const std::exception&) {
            // Counts as a poll that did not see the runtime.
        }
        if (poll < installDockerPolls)
            co_await pause(self->sleeper(), installDockerPause);
    }
    co_return QStringLiteral("Still installing the Docker runtime \u2014 try again in a minute.");
}

QCoro::Task<bool> NewRunnerWizard::checkComposeVisible(std::shared_ptr<NewRunnerWizard> self,
                                                       BucketSummary row)
{
    const QString action = QStringLiteral("config");
    const std::optional<ComposeActionResult> first =
        co_await self->m_model.composeAction(row, action);
    if (first)
        co_return true;
    const QString scope = AppModel::scope(row);
    for (int retry = 1; retry <= composeRetries; ++retry) {
        co_await pause(self->sleeper(), composePause);
        try {
            co_await self->m_model.service().composeAction(scope, row.id, action);
            co_return true;
        } catch (const std::exception&) {
            // The guest's words stay out of the wizard: its text is the fixed time-out one.
        }
    }
    co_return false;
}

QCoro::Task<> NewRunnerWizard::pollInstallProgress(std::shared_ptr<NewRunnerWizard> self,
                                                   QString id, core::CancelToken token)
{
    while (!token.isCancelled()) {
        try {
            const ComposeStartProgress progress =
                co_await self->m_model.service().startProgress(kLocal, id);
            if (token.isCancelled())
                co_return;
            self->setInstallProgress(progress);
        } catch (const std::exception&) {
            // The last progress stays on screen; the next poll asks again.
        }
        try {
            co_await self->sleeper().sleep(progressPollInterval, token);
        } catch (const core::CancelledError&) {
            co_return;
        }
    }
}

QCoro::Task<> NewRunnerWizard::startInstalled(std::shared_ptr<NewRunnerWizard> self,
                                              DeployTemplate chosen, QString id)
{
    // A Runner the guest no longer lists cannot be started: that is no success.
    const bool present = co_await stillListed(self->m_model, id);
    if (!present) {
        const QList<RunnerReservedPort> reserved = self->m_model.reservedPortsByBucket().value(id);
        self->setFailedBucketId(std::nullopt);
        const std::optional<QString> text = chosen.name + vanishedSuffix;
        co_await abandonInstall(self, id, reserved, text);
        co_return;
    }
    core::CancelToken pollToken;
    core::detach(pollInstallProgress(self, id, pollToken), "poll a template's start");
    co_await startNew(self, id);
    pollToken.cancel();
    self->setInstallProgress(std::nullopt);

    const AppModel::StartErrorMap& errors = self->m_model.startErrors();
    if (errors.contains(id)) {
        self->setInstallMessage(QStringLiteral("Installation could not finish."));
        self->setFailedBucketId(id);
        // Hosting that stopped meanwhile is the reason, whatever words the start failed with.
        self->finishFailed(self->hostingStopped() ? hostingStoppedText
                                                  : wizard::friendlyInstallError(errors.value(id)));
        co_return;
    }
    self->setInstallMessage(chosen.name + QStringLiteral(" is ready."));
    if (!self->m_missedReservations.isEmpty() && !self->m_background && !self->m_stopRequested) {
        // Live, but without a public port it was to have: the sheet says so before it goes.
        const QString missed = self->m_missedReservations.join(QStringLiteral(", "));
        self->m_finishedBucketId = id;
        self->m_finishedNotice =
            chosen.name +
            QStringLiteral(" is running, but its public port couldn't be reserved (") + missed +
            QStringLiteral(") \u2014 clients outside this computer can't reach it yet. Reserve "
                           "one in the Runner's Reserved ports panel.");
        self->setProgressText({});
        self->setCreating(false);
        emit self->changed();
        co_return;
    }
    co_await finishCreated(self, id);
}

void NewRunnerWizard::openFinished()
{
    if (!m_finishedBucketId)
        return;
    const QString id = *m_finishedBucketId;
    m_finishedBucketId.reset();
    m_finishedNotice.reset();
    emit changed();
    if (m_callbacks.onCreated)
        m_callbacks.onCreated(id);
}

QCoro::Task<> NewRunnerWizard::rollbackInstall(std::shared_ptr<NewRunnerWizard> self, QString id,
                                               QList<RunnerReservedPort> reserved)
{
    // The delete gives back the ports the model holds for the Runner: hand it every one this
    // install reserved, so none is left behind.
    if (!reserved.isEmpty())
        self->m_model.setReservedPorts(reserved, id);
    co_await rollback(self, id);
    // A Runner the guest does not list any more cannot be deleted; its ports go back all the
    // same. One that is still listed keeps them with it.
    if (reserved.isEmpty() || !self->m_model.reservedPortsByBucket().contains(id))
        co_return;
    co_await self->m_model.refresh();
    if (!listed(self->m_model, id))
        co_await self->m_model.releaseReservedPorts(id);
}

QCoro::Task<> NewRunnerWizard::abandonInstall(std::shared_ptr<NewRunnerWizard> self, QString id,
                                              QList<RunnerReservedPort> reserved,
                                              std::optional<QString> text)
{
    co_await rollbackInstall(self, id, std::move(reserved));
    // Undone: the journal lets go of it. A Runner the guest still lists is left to the next
    // start's clean-up.
    if (self->m_journalKey && self->m_dependencies.install.preferences &&
        !listed(self->m_model, id))
        TemplateInstallJournal::end(*self->m_journalKey, *self->m_dependencies.install.preferences);
    if (text) {
        self->finishFailed(*text);
        co_return;
    }
    // Stopped from the sheet: nothing to tell.
    self->setProgressText({});
    self->setCreating(false);
}
