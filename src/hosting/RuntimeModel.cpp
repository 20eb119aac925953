#include "RuntimeModel.h"

#include "DiskImageLease.h"
#include "GuestStorage.h"
#include "LocalAPISession.h"
#include "MemorySettings.h"
#include "SerialLogSink.h"
#include "SetupLog.h"

#include "core/AtomicFile.h"
#include "core/Detach.h"
#include "guest-api/BucketAPIClient.h"
#include "platform/BundleInfo.h"
#include "platform/Paths.h"
#include "platform/Preferences.h"
#include "storage/EncryptedSpace.h"
#include "storage/MoveGuard.h"
#include "storage/RunnerDataFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace hosting {

namespace {

const QString secretWarning = QStringLiteral(
    "Ostrel could not save its local API token to the keyring. It will work for this session, but "
    "if you quit and reopen Velmora before keyring access is fixed, Ostrel may need to rewrite "
    "its local token again.");

bool holdsImages(const QString& folder)
{
    return QFileInfo::exists(folder + u"/ubuntu.img") && QFileInfo::exists(folder + u"/seed.img");
}

// Escapes a text for a double-quoted JavaScript string literal, so that no stored text can end
// the literal or change what the guest's script does.
QString javaScriptString(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'"':
            out += QStringLiteral("\\\"");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case 0x2028:
        case 0x2029:
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace

RuntimeModel::RuntimeModel(const std::optional<QString>& guestDir,
                           const std::optional<QString>& sourceDir,
                           RuntimeModelEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    Q_ASSERT(m_environment.secret && m_environment.dataFolder && m_environment.encryptedSpace &&
             m_environment.sleeper && m_environment.preferences && m_environment.hostMemoryBytes &&
             m_environment.controller.backend && m_environment.controller.makeSleeper &&
             m_environment.controller.clock && m_environment.provisioningTools.log &&
             m_environment.provisioningTools.processes && m_environment.provisioningTools.sleeper);
    // The bridge tells the gate which port it holds; the model's own requests to the local
    // API (the terminal size) go through it.
    if (!m_environment.controller.apiGate)
        m_environment.controller.apiGate = std::make_shared<LocalAPIGate>();
    m_network =
        new LocalAPISession(m_environment.controller.apiGate, m_environment.apiHostPort, this);
    const QUrl localAPI = m_environment.localAPIURL.value_or(
        QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_environment.apiHostPort)));
    // The secret is read for every request: a rotated one counts from the next request on.
    m_localAPI = std::make_unique<BucketAPIClient>(
        localAPI, [secret = m_environment.secret] { return secret->current(); }, m_network);
    m_guestDir = resolveGuestDir(guestDir);
    const QString appSupport = platform::Paths::applicationSupport();
    GuestStorage::Environment sourceEnv;
    if (sourceDir)
        sourceEnv.insert(GuestStorage::sourceDirEnvKey, *sourceDir);
    m_sourceDir = GuestStorage::sourceDir(sourceEnv, appSupport);
    m_backupDir = GuestStorage::backupDir(GuestStorage::processEnvironment(), appSupport);

    RuntimeProvisioning::Settings settings;
    settings.guestDir = m_guestDir;
    settings.sourceDir = m_sourceDir;
    settings.bundleResources = m_environment.bundleResources
                                   ? m_environment.bundleResources
                                   : RuntimeProvisioning::bundleResourceFolder();
    settings.cacheDir = GuestProvisioner::imageCacheDir(appSupport);
    settings.manifestURL = m_environment.manifestURL.value_or(GuestProvisioner::manifestURL());
    settings.appVersion = RuntimeProvisioning::appVersionString(platform::BundleInfo::mainInfo());
    settings.tools = m_environment.provisioningTools;
    if (!settings.tools.session)
        settings.tools.session = m_network;
    settings.unlockEncryptedSpace = [space = m_environment.encryptedSpace] {
        return space->unlockAndWaitIfConfigured();
    };
    // The unit dies before this model (see the destructor), so it never calls a model that
    // is gone.
    settings.surfaceSecretPersistenceWarningIfNeeded = [this] {
        surfaceSecretPersistenceWarningIfNeeded();
    };
    m_provisioningUnit = std::make_unique<RuntimeProvisioning>(std::move(settings));
    connect(m_provisioningUnit.get(), &RuntimeProvisioning::provisioningChanged, this,
            &RuntimeModel::provisioningChanged);
}

RuntimeModel::~RuntimeModel()
{
    // Cancels a provisioning run; its frame finds the unit gone and touches nothing.
    m_provisioningUnit.reset();
    cancelTerminalResize();
    // A request still in flight ends now, while the client it runs in is still there.
    for (QNetworkReply* reply : m_network->findChildren<QNetworkReply*>())
        reply->abort();
    // The controller's destructor ends its run and waits for its queue; callbacks it posted
    // find this model gone.
    m_controller.reset();
    closeSerialSink();
}

QString RuntimeModel::resolveGuestDir(const std::optional<QString>& explicitValue)
{
    // Only the folder asked for and the application's own data folder: a folder found beside
    // the program or in the working folder may belong to another local user (under /tmp, say)
    // and would boot its disk with the secret and the Runners' data shared read-write.
    const bool hasExplicit = explicitValue && !explicitValue->isEmpty();
    if (hasExplicit && holdsImages(*explicitValue))
        return *explicitValue;
    const QString appSupport = platform::Paths::applicationSupport();
    const QString own = GuestStorage::defaultInternalDir(appSupport);
    if (!appSupport.isEmpty() && holdsImages(own))
        return own;
    if (hasExplicit)
        return *explicitValue;
    return own;
}

QString RuntimeModel::dataDir() const
{
    return m_environment.dataFolder->path();
}

storage::MoveGuard& RuntimeModel::moveGuard() const
{
    return m_environment.dataFolder->moveGuard();
}

// --- Observed fields: equal values notify nobody.

void RuntimeModel::setStateText(const QString& text)
{
    if (m_stateText == text)
        return;
    m_stateText = text;
    emit stateTextChanged(text);
}

void RuntimeModel::setIsRunning(bool running)
{
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged(running);
}

void RuntimeModel::setLastError(const std::optional<QString>& error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    emit lastErrorChanged(error);
}

void RuntimeModel::setSecurityWarning(const std::optional<QString>& warning)
{
    if (m_securityWarning == warning)
        return;
    m_securityWarning = warning;
    emit securityWarningChanged(warning);
}

void RuntimeModel::setAppliedMemoryGB(std::optional<int> gb)
{
    if (m_appliedMemoryGB == gb)
        return;
    m_appliedMemoryGB = gb;
    emit appliedMemoryGBChanged(gb);
}

void RuntimeModel::setShellReady(bool ready)
{
    if (m_shellReady == ready)
        return;
    m_shellReady = ready;
    emit shellReadyChanged(ready);
}

void RuntimeModel::setSerialLogPath(const std::optional<QString>& path)
{
    if (m_serialLogPath == path)
        return;
    m_serialLogPath = path;
    emit serialLogPathChanged(path);
}

QCoro::Task<void> RuntimeModel::ensureProvisioned()
{
    return m_provisioningUnit->ensureProvisioned();
}

void RuntimeModel::setDockerRunnersRunningProvider(std::function<int()> provider)
{
    m_dockerRunnersRunningProvider = provider ? std::move(provider) : [] { return 0; };
}

bool RuntimeModel::hasActiveMachine() const
{
    return m_controller && m_controller->hasActiveMachine();
}

bool RuntimeModel::canStop() const
{
    return hasActiveMachine() && !m_stateText.toLower().contains(QStringLiteral("stopping"));
}

void RuntimeModel::surfaceSecretPersistenceWarningIfNeeded()
{
    (void)secret().current();
    if (!secret().persistenceFailed())
        return;
    const bool wasEmpty = !m_securityWarning || m_securityWarning->isEmpty();
    setSecurityWarning(secretWarning);
    if (wasEmpty)
        setupLog().log(
            QStringLiteral("warning: Ostrel API token could not be persisted to the keyring"));
}

// --- Guest secret file

QString RuntimeModel::guestEnvOverridesContent(const QString& secret)
{
    return QStringLiteral("// AUTO-GENERATED by the Linux app at launch — do not edit.\n"
                          "// Per-install TARNWICK_API_SECRET from the Linux keyring; "
                          "applyGuestEnvOverrides()\n"
                          "// applies it over the guest's baked env so no two computers share a "
                          "token.\n"
                          "module.exports = {\n"
                          "  TARNWICK_API_SECRET: ") +
           javaScriptString(secret) + QStringLiteral(",\n};");
}

bool RuntimeModel::writeGuestEnvOverrides(const QString& folder, const QString& secret,
                                          QString* error)
{
    try {
        // Private from the moment the file exists: the secret is never readable by others.
        core::writeFileAtomically(QDir(folder).filePath(guestEnvOverridesFileName),
                                  guestEnvOverridesContent(secret).toUtf8(),
                                  core::FileAccess::Private);
        return true;
    } catch (const core::Error& failure) {
        if (error)
            *error = failure.description();
        return false;
    }
}

// --- Start

void RuntimeModel::refuse(const QString& error, const std::optional<QString>& state,
                          const QString& line, const QString& detail)
{
    setupLog().log(u"Ostrel could not start: " + error +
                   (detail.isEmpty() ? QString() : u" (" + detail + u')'));
    setLastError(error);
    if (state)
        setStateText(*state);
    writeConsoleLine(line);
}

void RuntimeModel::closeSerialSink()
{
    if (m_serialLogSink)
        m_serialLogSink->close();
    m_serialLogSink.reset();
}

void RuntimeModel::start()
{
    // 1. A move of the Runner store forbids a start; nothing else changes.
    if (moveGuard().isMoving()) {
        refuse(storage::MoveGuard::blockedMessage, std::nullopt,
               storage::MoveGuard::blockedMessage + u'\n');
        return;
    }
    // 2. The previous machine must be gone; a controller without a machine is dropped.
    if (m_controller) {
        if (m_controller->hasActiveMachine()) {
            refuse(QStringLiteral("Ostrel is already active or has not confirmed shutdown."),
                   RuntimeStatusText::shutdownNotConfirmed,
                   QStringLiteral(
                       "Ostrel still owns the VM disk. Resolve shutdown before starting again.\n"));
            return;
        }
        m_controller.reset();
    }
    // 3. Reset.
    setLastError(std::nullopt);
    setStateText(RuntimeStatusText::starting);
    setShellReady(false);
    if (m_terminalReset)
        m_terminalReset();
    m_preAttachBuffer.clear();
    writeConsoleLine(QStringLiteral("Preparing Ostrel…\n"));

    // 4. The encrypted Runner space is unlocked before anything looks at the data folder (the
    // store lies in it once it moved there); its news comes back as console lines. A stop or
    // another start meanwhile drops this one.
    m_pendingStart = ++m_startAttempt;
    core::detach(startAfterUnlock(QPointer<RuntimeModel>(this), m_startAttempt), "Starting Ostrel");
}

QCoro::Task<void> RuntimeModel::startAfterUnlock(QPointer<RuntimeModel> self, quint64 attempt)
{
    auto unlocking =
        self->m_environment.encryptedSpace->autoUnlockIfConfigured([self](const QString& status) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, status] {
                    if (self)
                        self->writeConsoleLine(status + u'\n');
                },
                Qt::QueuedConnection);
        });
    co_await std::move(unlocking);
    if (!self || self->m_pendingStart != attempt)
        co_return;
    self->m_pendingStart = 0;
    self->startUnlocked();
}

void RuntimeModel::startUnlocked()
{
    // 5. Paths.
    const QString guest = m_guestDir;
    const QString disk = guest + u"/ubuntu.img";
    const QString seed = guest + u"/seed.img";
    const QString efiStore = guest + u"/efi-vars.fd";
    const QString serialLog = guest + u"/serial-console.log";

    // 6. The service source is shared into the guest with its own tag; it must not be (or lie
    // inside or around) the disk folder or the data folder.
    const QString data = dataDir();
    if (GuestStorage::pathsOverlap(m_sourceDir, guest) ||
        GuestStorage::pathsOverlap(m_sourceDir, data)) {
        refuse(
            QStringLiteral("Ostrel service, disk, and data directories must be separate."),
            RuntimeStatusText::storageError,
            QStringLiteral(
                "Ostrel directories overlap. Rebuild the app or correct the source override.\n"));
        return;
    }
    // 7. Data folder.
    if (!QDir().mkpath(data)) {
        refuse(QStringLiteral("Could not prepare persistent Runner storage."),
               RuntimeStatusText::storageError,
               QStringLiteral("Persistent Runner storage is unavailable.\n"));
        return;
    }
    // 8. The disk's lease is held before anything in the guest folder is written, so a
    // machine of another process on this disk keeps its serial log and its secret. The
    // controller takes it over.
    std::shared_ptr<DiskImageLease> lease;
    if (QFileInfo::exists(disk)) {
        try {
            lease = std::make_shared<DiskImageLease>(disk);
        } catch (const DiskImageLease::LeaseError& error) {
            refuse(error.description(), RuntimeStatusText::storageError,
                   error.description() + u'\n');
            return;
        }
    }
    // Serial log: a new sink empties the file.
    closeSerialSink();
    m_serialLogSink = std::make_shared<SerialLogSink>(serialLog);
    setSerialLogPath(m_serialLogSink->path());

    // 9, 10. Images and service code.
    if (!QFileInfo::exists(disk) || !QFileInfo::exists(seed)) {
        refuse(QStringLiteral("Ostrel setup files are missing."), RuntimeStatusText::needsSetup,
               QStringLiteral("Setup files are missing.\n"));
        return;
    }
    if (!QFileInfo::exists(m_sourceDir + u"/server.js") ||
        !QFileInfo::exists(m_sourceDir + u"/node_modules")) {
        refuse(QStringLiteral("Ostrel service files are missing."), RuntimeStatusText::needsSetup,
               QStringLiteral("Service files are missing. Rebuild the Linux app to sync them.\n"));
        return;
    }
    // 11. Secret.
    const QString secret = this->secret().current();
    surfaceSecretPersistenceWarningIfNeeded();
    QString writeError;
    if (!writeGuestEnvOverrides(m_sourceDir, secret, &writeError)) {
        refuse(QStringLiteral("Could not write Ostrel’s local API token."),
               RuntimeStatusText::storageError,
               u"Could not write the Ostrel API token. Check permissions for " + m_sourceDir +
                   u".\n",
               writeError);
        return;
    }
    // 12. Host volumes root; the machine starts without its share when it cannot be made.
    const std::optional<QString> volumesRoot = HostVolumesRoot::ensureRoot(m_environment.documents);
    if (!volumesRoot)
        writeConsoleLine(QStringLiteral(
            "“Velmora Volumes” could not be created in Documents — Runners with folders on this "
            "computer will report that their volume root is unavailable.\n"));
    // 13. Image description.
    VMController::GuestImage image;
    image.boot.diskImageURL = disk;
    image.boot.cloudInitSeedURL = seed;
    image.boot.variableStoreURL = efiStore;
    image.sharedDirectories = HostVolumesRoot::shares(
        {{QStringLiteral("tarnwick"), m_sourceDir}, {QStringLiteral("bucketdata"), data}},
        volumesRoot);
    // 14. Memory.
    const std::uint64_t hostBytes = hostMemoryBytes();
    const int gb = MemorySettings::storedGB(*m_environment.preferences, hostBytes);
    setAppliedMemoryGB(gb);
    // 15. Controller.
    auto controller = std::make_shared<VMController>(std::move(image), MemorySettings::bytes(gb), 2,
                                                     m_environment.controller);
    installCallbacks(controller, m_serialLogSink);
    m_controller = controller;
    controller->start(std::move(lease));
}

void RuntimeModel::installCallbacks(const std::shared_ptr<VMController>& controller,
                                    const std::shared_ptr<SerialLogSink>& sink)
{
    // The callbacks hold the controller weakly and post to the model weakly: a queued reaction
    // acts on the controller that reported it, and on nothing once either is gone.
    const QPointer<RuntimeModel> self(this);
    const std::weak_ptr<VMController> reporter = controller;
    controller->setOnStateChange([self, reporter](const VMState& state) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, reporter, state] {
                if (self)
                    self->onState(reporter, state);
            },
            Qt::QueuedConnection);
    });
    controller->setOnSerialOutput([self, sink](const QString& text) {
        sink->write(text); // at once, even after the model replaced this start's sink
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (self && !self->m_shellReady)
                    self->emitText(text);
            },
            Qt::QueuedConnection);
    });
    controller->setOnShellOutput([self](const QString& text) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, text] {
                if (self)
                    self->emitText(text);
            },
            Qt::QueuedConnection);
    });
    controller->setOnShellReady([self, reporter](bool ready) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, reporter, ready] {
                if (self)
                    self->onShellReadyChanged(reporter, ready);
            },
            Qt::QueuedConnection);
    });
}

void RuntimeModel::onState(const std::weak_ptr<VMController>& reporter, const VMState& state)
{
    setStateText(state.text());
    setIsRunning(state.is(VMState::Kind::running));
    switch (state.kind()) {
    case VMState::Kind::stopped:
        closeSerialSink();
        writeConsoleLine(QStringLiteral("Ostrel stopped.\n"));
        break;
    case VMState::Kind::starting:
        writeConsoleLine(QStringLiteral("Starting…\n"));
        break;
    case VMState::Kind::running:
        writeConsoleLine(QStringLiteral("Opening terminal…\n"));
        if (const std::shared_ptr<VMController> controller = reporter.lock()) {
            controller->connectShell(VMController::consoleShellPort,
                                     VMController::consoleShellRetries);
            controller->startAPIBridge(m_environment.apiHostPort, OstrelConfig::apiGuestPort);
        }
        break;
    case VMState::Kind::stopping:
        writeConsoleLine(QStringLiteral("Stopping Ostrel…\n"));
        break;
    case VMState::Kind::error:
        setupLog().log(u"Ostrel error: " + state.message());
        setLastError(state.message());
        writeConsoleLine(u"Ostrel error: " + state.message() + u'\n');
        break;
    }
}

void RuntimeModel::onShellReadyChanged(const std::weak_ptr<VMController>& reporter, bool ready)
{
    setShellReady(ready);
    if (!ready) {
        cancelTerminalResize(); // the stored size stays for the next shell
        return;
    }
    if (m_terminalReset)
        m_terminalReset();
    if (const std::shared_ptr<VMController> controller = reporter.lock())
        controller->sendShellInput(QStringLiteral("export TERM=xterm-256color; clear\n"));
    scheduleTerminalResize();
}

// --- Stop and rotate

QCoro::Task<bool> RuntimeModel::stop(std::optional<int> dockerRunnersRunning)
{
    // A start still waiting for the encrypted space ends here.
    if (m_pendingStart != 0) {
        m_pendingStart = 0;
        if (!m_controller)
            setStateText(RuntimeStatusText::stopped);
    }
    // Without a controller there is no machine and no state report will follow, so the status
    // line is left as it is rather than showing a stop that never ends.
    if (!m_controller)
        co_return true;
    setStateText(RuntimeStatusText::stopping);
    const int running =
        dockerRunnersRunning ? *dockerRunnersRunning : m_dockerRunnersRunningProvider();
    m_controller->setGracefulStopSeconds(VMStopPolicy::gracefulShutdownSeconds(running));
    const QPointer<RuntimeModel> self(this);
    const std::weak_ptr<VMController> reporter = m_controller;
    // The controller's state reports reach this thread before its answer does.
    auto stopping = m_controller->stop();
    const bool safeToTerminate = co_await std::move(stopping);
    // A controller whose machine was already gone reports no state: show its last one instead
    // of "Stopping…".
    if (self && self->m_stateText == RuntimeStatusText::stopping)
        if (const std::shared_ptr<VMController> controller = reporter.lock();
            controller && controller == self->m_controller)
            self->setStateText(controller->state().text());
    co_return safeToTerminate;
}

QCoro::Task<void> RuntimeModel::restart(QPointer<RuntimeModel> model)
{
    auto stopping = model->stop();
    co_await std::move(stopping);
    if (model)
        model->start();
}

QString RuntimeModel::rotateSecret()
{
    const QString secret = this->secret().regenerate();
    if (hasActiveMachine()) {
        writeConsoleLine(QStringLiteral("Rotating API token — restarting Ostrel to apply it…\n"));
        core::detach(restart(this), "restarting Ostrel with the new token");
    }
    return secret;
}

} // namespace hosting
