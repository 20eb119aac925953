/*
 * Carries a New Runner sheet from its opening to a Runner that is reported, left to the background
 * or removed again. Showing the sheet starts the catalog load and the Docker runtime preparation;
 * closing it resets both. A creation is a detached coroutine that shares ownership of the wizard:
 * the folder and runtime paths both create through createRunner and end in finishCreated or
 * finishFailed. m_creating admits one creation at a time. m_background and m_stopRequested are set
 * from the sheet and read by the coroutine between its awaits, to choose between handing the new
 * Runner on and deleting it.
 */
#include "NewRunnerWizard.h"

#include "RunnerFolderStager.h"

#include "core/Assign.h"
#include "core/Detach.h"
#include "core/Error.h"
#include "core/OffThread.h"
#include "core/Sleeper.h"
#include "hosting/GuestStorage.h"
#include "hosting/MemorySettings.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "platform/SystemLookups.h"
#include "runners/AppModel.h"
#include "storage/RunnerDataFolder.h"
#include "templates/DeployTemplateCatalog.h"
#include "templates/TemplateRunLedger.h"

#include <QDir>
#include <QFileInfo>

#include <limits>


namespace {

const QString kStatic = QStringLiteral("static");

// A leading "~" or "~user" as that user's home folder; anything else unchanged.
QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    // For "~dev/app" the slash is at 4, so the user is the 3 characters "dev" and the rest is
    // "/app". For "~/app" the user is empty, which means the current user's home. For "~" alone
    // there is no slash: user and rest are both empty.
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (user.isEmpty())
        return QDir::homePath() + rest;
    const std::optional<QString> home = platform::homeFolderOf(user);
    // An unknown user leaves the path as typed; submitPastedPath then judges it like any other
    // path.
    if (!home)
        return path;
    return *home + rest;
}

} // namespace

std::shared_ptr<NewRunnerWizard> NewRunnerWizard::create(AppModel& model, Callbacks callbacks,
                                                         Dependencies dependencies)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared pointer must own
    // the object, because createVibe and createAdvanced call shared_from_this().
    return std::shared_ptr<NewRunnerWizard>(
        new NewRunnerWizard(model, std::move(callbacks), std::move(dependencies)));
}

NewRunnerWizard::NewRunnerWizard(AppModel& model, Callbacks callbacks, Dependencies dependencies)
    : m_model(model)
    , m_callbacks(std::move(callbacks))
    , m_dependencies(std::move(dependencies))
{
    // prepareDocker and findCreatedLate dereference the sleeper without a check of their own.
    Q_ASSERT(m_dependencies.sleeper);
}

NewRunnerWizard::~NewRunnerWizard() = default;

void NewRunnerWizard::emitIfChanged(bool changedNow)
{
    if (changedNow)
        emit changed();
}

using core::assign;

void NewRunnerWizard::setName(const QString& name)
{
    emitIfChanged(assign(m_name, name));
}
void NewRunnerWizard::setMailEnabled(bool enabled)
{
    emitIfChanged(assign(m_mailEnabled, enabled));
}
void NewRunnerWizard::setLandingPageText(const QString& text)
{
    emitIfChanged(assign(m_landingPageText, text));
}
void NewRunnerWizard::setPastedPath(const QString& text)
{
    emitIfChanged(assign(m_pastedPath, text));
}
void NewRunnerWizard::setAdvancedType(const QString& type)
{
    emitIfChanged(assign(m_advancedType, type));
}
void NewRunnerWizard::setStep(Step step)
{
    emitIfChanged(assign(m_step, step));
}
void NewRunnerWizard::setCreating(bool creating)
{
    emitIfChanged(assign(m_creating, creating));
}
void NewRunnerWizard::setError(std::optional<QString> error)
{
    emitIfChanged(assign(m_error, error));
}
void NewRunnerWizard::setProgressText(const QString& text)
{
    emitIfChanged(assign(m_progressText, text));
}
void NewRunnerWizard::setPathError(std::optional<QString> error)
{
    emitIfChanged(assign(m_pathError, error));
}
void NewRunnerWizard::setDockerRuntime(const DockerRuntimeStatus& status)
{
    emitIfChanged(assign(m_dockerRuntime, std::optional<DockerRuntimeStatus>(status)));
}

QString NewRunnerWizard::dataDir() const
{
    // The model's data folder as it stands now: a move may change it while the sheet is open.
    return m_model.dataFolder().path();
}

// Sheet

void NewRunnerWizard::sheetShown(QSizeF hostWindowSize)
{
    emitIfChanged(assign(m_hostWindowSize, hostWindowSize));
    m_catalogTask.setKey(0, [this](core::CancelToken token) { return loadCatalog(token); });
    startDockerPreparation();
}

// After stopAndRemove the background flag stays off, so a Runner about to be removed is not
// announced as a background creation.
void NewRunnerWizard::sheetClosed()
{
    // Closed while creating: the creation goes on, and ends with a toast rather than a page.
    if (m_creating && !m_stopRequested)
        m_background = true;
    m_catalogTask.reset();
    m_dockerTask.reset();
}

QCoro::Task<> NewRunnerWizard::loadCatalog(core::CancelToken token)
{
    // Once the remote catalog is in, showing the sheet again downloads nothing.
    if (m_remoteCatalogLoaded)
        co_return;
    // The step never waits blank: the built-in catalog shows at once, the remote one replaces
    // it when (and if) it arrives.
    if (m_templates.isEmpty())
        emitIfChanged(assign(m_templates, DeployTemplateCatalog::bundled()));
    if (!m_dependencies.network)
        co_return;
    // This coroutine holds no shared pointer, so the wizard may be gone after the await. Members
    // are touched only after this check.
    const QPointer<NewRunnerWizard> self(this);
    QList<DeployTemplate> loaded = co_await DeployTemplateCatalog::load(*m_dependencies.network);
    if (!self || token.isCancelled())
        co_return;
    m_remoteCatalogLoaded = true;
    emitIfChanged(assign(m_templates, loaded));
}

void NewRunnerWizard::startDockerPreparation()
{
    // The token starts at 0 and only retryDockerRuntime raises it, so a value above 0 says the
    // user has asked again.
    const bool retry = m_dockerPollToken > 0;
    m_dockerTask.setKey(m_dockerPollToken, [this, retry](core::CancelToken token) {
        return prepareDocker(token, retry);
    });
}

void NewRunnerWizard::retryDockerRuntime()
{
    // Raised before the preparation starts, which reads it both as the task's key and as the sign
    // of a retry.
    ++m_dockerPollToken;
    emit changed();
    startDockerPreparation();
}

// Asks for the state, requests the install if one is due, then polls until the runtime is
// installed, has failed or the polls run out. Every await is followed by a check that the wizard
// still exists and the task was not cancelled.
QCoro::Task<> NewRunnerWizard::prepareDocker(core::CancelToken token, bool retry)
{
    const QPointer<NewRunnerWizard> self(this);
    BucketService& service = m_model.service();
    core::Sleeper& sleeper = *m_dependencies.sleeper;
    DockerRuntimeStatus status;
    try {
        status = co_await service.dockerRuntimeStatus();
    } catch (const std::exception&) {
        // Without a first answer nothing is installed or polled, and the status shown before
        // stays.
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    setDockerRuntime(status);
    // A failed install is asked again only when the user retries it.
    const bool failed = status.state == u"failed";
    // Not installed and not failed: provision. Not installed and failed: provision only on a
    // retry; otherwise the first poll below sees "failed" again and ends without waiting.
    if (!status.installed && (!failed || retry)) {
        try {
            co_await service.provisionDocker();
        } catch (const std::exception&) {
            // The polls below tell how the install goes.
        }
        if (!self || token.isCancelled())
            co_return;
    }
    // At most 240 polls with 5 seconds after each, so about 20 minutes of waiting before it gives
    // up with the last status still shown.
    for (int poll = 0; poll < dockerPolls; ++poll) {
        try {
            status = co_await service.dockerRuntimeStatus();
        } catch (const std::exception&) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
        setDockerRuntime(status);
        if (status.installed || status.state == u"failed")
            co_return;
        try {
            co_await sleeper.sleep(dockerPollInterval, token);
        } catch (const core::CancelledError&) {
            co_return;
        }
        if (!self || token.isCancelled())
            co_return;
    }
}

// Steps

void NewRunnerWizard::chooseCategory(const QString& title)
{
    // Categories are told apart by their title text; a title that matches neither constant leads
    // to the advanced step.
    if (title == wizard::vibeTitle) {
        setStep(Step::vibe);
        // Suggests a name only when a folder is already chosen and the field is empty, so typed
        // text is kept.
        if (m_name.isEmpty() && m_folderPath)
            setName(wizard::defaultRunnerName(*m_folderPath));
    } else if (title == wizard::templateTitle) {
        setStep(Step::templateStep);
    } else {
        setStep(Step::advanced);
    }
}

void NewRunnerWizard::back()
{
    // Only the step and the error are reset; the name, folder and other choices are still there
    // when the user returns.
    setStep(Step::pick);
    setError(std::nullopt);
}

void NewRunnerWizard::cancel()
{
    if (m_callbacks.onCancel)
        m_callbacks.onCancel();
}

void NewRunnerWizard::continueInBackground()
{
    // Set before cancel(), whose callback may close the sheet. With no creation running this is a
    // plain cancel.
    if (m_creating)
        m_background = true;
    cancel();
}

void NewRunnerWizard::stopAndRemove()
{
    if (m_creating) {
        // Nothing is interrupted here: the creation goes on to its next look at the flag and
        // removes its Runner there.
        m_stopRequested = true;
        // A template Runner already starting is no successful run, whatever its start does:
        // the ledger reports it as cancelled and shows nothing.
        if (m_installKey && m_dependencies.install.preferences)
            TemplateRunLedger::cancel(*m_installKey, *m_dependencies.install.preferences);
    }
    cancel();
}

void NewRunnerWizard::finishFailed(const QString& text)
{
    // Used for failures in the foreground and the background. The background callback is skipped
    // after a stop, since the user no longer expects a Runner.
    setProgressText({});
    setCreating(false);
    setError(text);
    if (m_background && !m_stopRequested && m_callbacks.onFailedInBackground)
        m_callbacks.onFailedInBackground(m_name.trimmed(), text);
}

QCoro::Task<> NewRunnerWizard::finishCreated(std::shared_ptr<NewRunnerWizard> self, QString id)
{
    // The stop request outranks the background flag: the Runner is deleted and neither callback is
    // called. m_creating stays set until the delete has ended.
    if (self->m_stopRequested) {
        self->setProgressText(QStringLiteral("Removing the Runner\u2026"));
        co_await rollback(self, id);
        self->setProgressText({});
        self->setCreating(false);
        co_return;
    }
    self->setProgressText({});
    if (self->m_background) {
        self->setCreating(false);
        if (self->m_callbacks.onCreatedInBackground)
            self->m_callbacks.onCreatedInBackground(id, self->m_name.trimmed());
        co_return;
    }
    // m_creating is not cleared on this path, so createVibe and createAdvanced go on refusing a
    // second creation.
    if (self->m_callbacks.onCreated)
        self->m_callbacks.onCreated(id);
}

// Folder path

void NewRunnerWizard::selectFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absoluteFilePath();
    // Tested before anything is assigned, so a refused folder leaves the earlier choice and its
    // detected values in place.
    if (RunnerFolderStager::overlapsDataFolder(folder, dataDir())) {
        setPathError(dataFolderText);
        return;
    }
    setPathError(std::nullopt);
    // Top-level entries only, hidden ones included; m_fileCount is therefore the number of these
    // entries, with a subfolder counting as one.
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // A name the user left at the earlier folder's default follows the new folder.
    const bool nameFollowsFolder =
        m_name.isEmpty() || (m_folderPath && m_name == wizard::defaultRunnerName(*m_folderPath));
    // The test above needs the old m_folderPath, so it must come before this line. The changes are
    // gathered with |=, which runs each assign, and lead to a single changed() once the fields
    // agree with each other.
    bool changedNow = assign(m_folderPath, std::optional<QString>(folder));
    changedNow |= assign(m_detectedType, wizard::detectVibeRunnerType(names));
    changedNow |= assign(m_landingPageText, wizard::detectLandingPage(names).value_or(QString()));
    changedNow |= assign(m_fileCount, int(names.size()));
    if (nameFollowsFolder)
        changedNow |= assign(m_name, wizard::defaultRunnerName(folder));
    emitIfChanged(changedNow);
}

void NewRunnerWizard::submitPastedPath()
{
    // Normalized first, because expandTilde looks for the tilde only at the very first character.
    const QString path = expandTilde(wizard::normalizePastedPath(m_pastedPath));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).isDir())
        selectFolder(path);
    else
        setPathError(notAFolderText);
}

void NewRunnerWizard::createVibe()
{
    if (m_creating || !m_folderPath)
        return;
    // Set before the coroutine is detached, so a second click is refused from here on.
    setCreating(true);
    setError(std::nullopt);
    // The folder is passed by value: choosing another one meanwhile does not affect this creation.
    core::detach(runVibe(shared_from_this(), *m_folderPath), "create a Runner from a folder");
}

QCoro::Task<> NewRunnerWizard::runVibe(std::shared_ptr<NewRunnerWizard> self, QString folder)
{
    const auto fail = [&self](const QString& text) { self->finishFailed(text); };
    // Checked again here: the data folder may have moved since the folder was chosen.
    const QString dataDir = self->dataDir();
    if (RunnerFolderStager::overlapsDataFolder(folder, dataDir)) {
        fail(dataFolderText);
        co_return;
    }
    // Read before the first await, so the mail choice and the create call use the same type even
    // if another folder is selected meanwhile.
    const QString type = self->m_detectedType;
    RunnerCreateRuntime runtime;
    // A static Runner gets no mail configuration, even with the mail switch on.
    if (self->m_mailEnabled && type != kStatic)
        runtime.mail = RunnerMailConfiguration{true, false};
    runtime.entryPoint = self->landingPage();

    self->setProgressText(QStringLiteral("Creating the Runner\u2026"));
    const std::optional<QString> created = co_await createRunner(self, type, runtime);
    if (!created) {
        // createRunner has already put the reason in m_error; finishFailed clears the creating
        // state and reports it.
        fail(self->m_error.value_or(createFailedText));
        co_return;
    }
    const QString id = *created;
    // A stop that came during the create is honoured before any file is copied.
    if (self->m_stopRequested) {
        co_await finishCreated(self, id); // removes it
        co_return;
    }

    self->setProgressText(QStringLiteral("Copying your app's files\u2026"));
    // The worker captures copies, not the wizard, which belongs to the GUI thread. A core::Error
    // is turned into text there, and no value means success.
    auto copy = core::offThread([folder, dataDir, id] {
        try {
            RunnerFolderStager::stage(folder, dataDir, id, {QStringLiteral(".tovel")});
            return std::optional<QString>();
        } catch (const core::Error& error) {
            return std::optional<QString>(error.description());
        }
    });
    const std::optional<QString> copyError = co_await std::move(copy);
    if (copyError) {
        self->setProgressText(QStringLiteral("Removing the Runner\u2026"));
        // The delete is awaited before the failure is reported, so m_creating still blocks a new
        // attempt while it runs.
        co_await rollback(self, id);
        fail(QStringLiteral("Couldn't copy your app's files \u2014 the Runner was removed. (") +
             *copyError + u')');
        co_return;
    }

    // Read again because the copy may take long enough for a stop to arrive. The start is
    // detached, so the sheet learns of the new Runner without waiting for it to come up.
    if (!self->m_stopRequested) {
        self->m_model.rememberVibeSource(folder, id);
        core::detach(startNew(self, id), "start a new Runner");
    }
    co_await finishCreated(self, id);
}

QCoro::Task<std::optional<QString>>
NewRunnerWizard::createRunner(std::shared_ptr<NewRunnerWizard> self, QString type,
                              std::optional<RunnerCreateRuntime> runtime)
{
    const QString name = self->m_name;
    // Taken before the create: findCreatedLate can then tell a Runner made by this call from an
    // older one of the same name.
    QSet<QString> before;
    for (const BucketSummary& runner : self->m_model.buckets())
        before.insert(runner.id);
    const std::optional<CreateBucketResponse> created =
        co_await self->m_model.createBucket(name, type, std::move(runtime));
    if (created)
        co_return created->bucket.id;
    const QString error = self->m_model.lastError().value_or(createFailedText);
    // Only a lost connection leaves the outcome open; other errors are reported at once.
    if (wizard::connectionLost(error)) {
        // The guest may have made the Runner all the same; trying again would make a second.
        if (std::optional<QString> found = co_await findCreatedLate(self, name, before))
            co_return found;
    }
    self->setError(wizard::friendlyInstallError(error));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>>
NewRunnerWizard::findCreatedLate(std::shared_ptr<NewRunnerWizard> self, QString name,
                                 QSet<QString> before)
{
    core::Sleeper& sleeper = *self->m_dependencies.sleeper;
    // Compared trimmed, so a typed " shop " finds a Runner listed as "shop".
    const QString wanted = name.trimmed();
    // The first lookup comes at once and the other two after 2 seconds each, so 3 lookups add 4
    // seconds of waiting besides the refreshes.
    for (int lookup = 0; lookup < lateCreateLookups; ++lookup) {
        if (lookup > 0) {
            try {
                // A fresh token, tied to no sheet task: closing the sheet does not cut the search
                // short.
                co_await sleeper.sleep(lateCreateInterval, core::CancelToken());
            } catch (const core::CancelledError&) {
                co_return std::nullopt;
            }
        }
        co_await self->m_model.refresh();
        // A Runner of that name that was there before is another one.
        for (const BucketSummary& runner : self->m_model.buckets()) {
            if (runner.name == wanted && !before.contains(runner.id))
                co_return runner.id;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> NewRunnerWizard::startNew(std::shared_ptr<NewRunnerWizard> self, QString id)
{
    // An id that is not in the model's list starts nothing. The loop is left right after the
    // start, so it never steps on through a list that may have changed during the await.
    for (const BucketSummary& runner : self->m_model.buckets()) {
        if (runner.id == id) {
            co_await self->m_model.start(runner);
            co_return;
        }
    }
}

QCoro::Task<> NewRunnerWizard::rollback(std::shared_ptr<NewRunnerWizard> self, QString id)
{
    // Built from the id and name instead of looked up, so the delete can be asked for even when
    // the list does not show the Runner yet.
    BucketSummary runner;
    runner.id = id;
    runner.name = self->m_name;
    runner.pocId = QStringLiteral("local");
    runner.state = QString();
    runner.instances = 0;
    const bool removed = co_await self->m_model.deleteBucket(runner);
    Q_UNUSED(removed);
}

// Runtime path

void NewRunnerWizard::createAdvanced()
{
    if (m_creating)
        return;
    setCreating(true);
    setError(std::nullopt);
    core::detach(runAdvanced(shared_from_this()), "create a Runner of a runtime");
}

QCoro::Task<> NewRunnerWizard::runAdvanced(std::shared_ptr<NewRunnerWizard> self)
{
    // As in runVibe, a static Runner gets no mail. The type is read here and for the create call
    // before the first await, so both see the same one.
    const std::optional<RunnerCreateRuntime> runtime = RunnerCreateRuntime::withMail(
        self->m_mailEnabled && self->m_advancedType != kStatic, false);
    self->setProgressText(QStringLiteral("Creating the Runner\u2026"));
    const std::optional<QString> created =
        co_await createRunner(self, self->m_advancedType, runtime);
    if (!created) {
        self->finishFailed(self->m_error.value_or(createFailedText));
        co_return;
    }
    // Unlike the folder path, nothing is copied and no start is requested: the Runner is handed on
    // as created, or removed if a stop was asked for.
    co_await finishCreated(self, *created);
}
