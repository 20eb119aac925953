#pragma once

// The state and operations of one New Runner sheet. The sheet's view shows it and writes it; the
// object itself is held by a shared pointer that every creation task shares, so a creation the
// user started still finishes (and still reports its new Runner through onCreated) after the
// sheet was closed. Closing the sheet ends only the catalog load and the Docker runtime
// preparation.
//
// All on the GUI thread; only the copy of an app folder runs on a worker thread. Every setter
// compares before it emits changed().

#include "HostOllama.h"
#include "WizardText.h"

#include "core/CancelToken.h"
#include "core/KeyedTask.h"
#include "guest-api/CheckRecords.h"
#include "guest-api/ComposeStartProgress.h"
#include "guest-api/RunnerCreateRuntime.h"
#include "guest-api/BucketRecords.h"
#include "guest-api/RunnerReservedPort.h"
#include "templates/DeployTemplate.h"
#include "templates/TemplateDeploy.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class QNetworkAccessManager;

namespace core {
class Sleeper;
}
namespace hosting {
class SetupLog;
}
namespace platform {
class Preferences;
}

class NewRunnerWizard final : public QObject, public std::enable_shared_from_this<NewRunnerWizard> {
    Q_OBJECT
public:
    using Step = wizard::Step;

    struct Callbacks {
        std::function<void(const QString& bucketId)> onCreated;
        std::function<void()> onCancel;
        std::function<QCoro::Task<std::optional<RunnerReservedPort>>(qint64, QString, QString)>
            onReservePort;
        // A creation left to finish in the background: its Runner (id, name), or why it failed.
        std::function<void(const QString& bucketId, const QString& name)> onCreatedInBackground;
        std::function<void(const QString& name, const QString& reason)> onFailedInBackground;
    };

    struct Dependencies {
        // The catalog download; none: the built-in catalog.
        QNetworkAccessManager* network = nullptr;
        // The Docker runtime poll's waits; required, must outlive the wizard.
        core::Sleeper* sleeper = nullptr;
        // What a template install needs. Without preferences installing a template is not
        // available, and the template step says so.
        struct Install {
            // The run ledger and the memory setting "guestMemoryGB".
            platform::Preferences* preferences = nullptr;
            // Where a configuration file that never became readable is noted; none: not noted.
            hosting::SetupLog* setupLog = nullptr;
            // This computer's memory in bytes; none: 8 GiB.
            std::function<std::uint64_t()> physicalMemoryBytes;
            // The memory of the virtual machine while it runs, in GB; none while it does not.
            std::function<std::optional<int>()> runningMemoryGB;
            // The address of this computer at which the guest's connections arrive.
            QString hostListeningAddress = HostOllama::loopbackAddress;
            // The model-server probe's reachability test; none: nothing answers.
            HostOllama::Reaches reaches;
            // File existence, for finding the ollama program; none: QFileInfo::exists.
            HostOllama::Exists exists;
            // Whether hosting (Ostrel) is stopped now, and how to start it; none: never told.
            std::function<bool()> hostingStopped;
            std::function<void()> startHosting;
        };
        Install install;
    };

    // The pipeline's texts.
    static inline const QString composeTimeoutSuffix = QStringLiteral(
        "'s configuration didn't reach the Runner in time \u2014 nothing was started. Try again.");
    static constexpr int configAttempts = 8;
    static constexpr std::chrono::milliseconds configPause{250};
    static constexpr int installDockerPolls = 90;
    static constexpr std::chrono::seconds installDockerPause{4};
    static constexpr int composeRetries = 9;
    static constexpr std::chrono::milliseconds composePause{500};
    static constexpr std::chrono::milliseconds progressPollInterval{1500};

    static inline const QString notAFolderText =
        QStringLiteral("That path doesn't exist or isn't a folder.");
    static inline const QString dataFolderText = QStringLiteral(
        "That folder holds Velmora's own Runner data \u2014 choose the folder of your app "
        "instead.");
    static inline const QString createFailedText = QStringLiteral("Could not create the Runner.");
    static inline const QString hostingStoppedText = QStringLiteral(
        "Ostrel is stopped, so the Runner can't start. Start Ostrel, then try again.");
    static constexpr int dockerPolls = 240;
    static constexpr std::chrono::seconds dockerPollInterval{5};
    // After a create's reply was lost: how often, and how far apart, the Runner list is asked
    // for the Runner the guest may still have made.
    static constexpr int lateCreateLookups = 3;
    static constexpr std::chrono::seconds lateCreateInterval{2};

    // `model` must outlive the wizard and every creation it starts.
    static std::shared_ptr<NewRunnerWizard> create(AppModel& model, Callbacks callbacks,
                                                   Dependencies dependencies);
    ~NewRunnerWizard() override;

    AppModel& model() const { return m_model; }

    // State.
    Step step() const { return m_step; }
    const QString& name() const { return m_name; }
    void setName(const QString& name);
    bool creating() const { return m_creating; }
    const std::optional<QString>& error() const { return m_error; }
    // What a creation is doing now; empty when none runs.
    const QString& progressText() const { return m_progressText; }
    bool mailEnabled() const { return m_mailEnabled; }
    void setMailEnabled(bool enabled);
    const std::optional<QString>& folderPath() const { return m_folderPath; }
    const QString& detectedType() const { return m_detectedType; }
    int fileCount() const { return m_fileCount; }
    const QString& landingPageText() const { return m_landingPageText; }
    void setLandingPageText(const QString& text);
    const QString& pastedPath() const { return m_pastedPath; }
    void setPastedPath(const QString& text);
    const std::optional<QString>& pathError() const { return m_pathError; }
    // The built-in catalog from the moment the sheet shows, the remote one once it arrives.
    const QList<DeployTemplate>& templates() const { return m_templates; }
    bool templateInstallAvailable() const { return m_dependencies.install.preferences != nullptr; }
    const std::optional<DeployTemplate>& installingTemplate() const { return m_installingTemplate; }
    const QString& installMessage() const { return m_installMessage; }
    const std::optional<ComposeStartProgress>& installProgress() const { return m_installProgress; }
    const std::optional<QString>& failedBucketId() const { return m_failedBucketId; }
    // An install that ended live with something the user was promised missing (a public port
    // that could not be reserved): what to tell, and the Runner it is about. The sheet stays
    // on the finished face until openFinished() hands the Runner on.
    const std::optional<QString>& finishedNotice() const { return m_finishedNotice; }
    void openFinished();
    bool exposeExtraPorts() const { return m_exposeExtraPorts; }
    void setExposeExtraPorts(bool on);
    // The request-field answers by field key; a field never edited has none.
    const QMap<QString, QString>& fieldValues() const { return m_fieldValues; }
    void setFieldValue(const QString& key, const QString& text);
    const std::optional<HostOllama::Status>& hostServiceStatus() const
    {
        return m_hostServiceStatus;
    }
    const QString& hostListeningAddress() const
    {
        return m_dependencies.install.hostListeningAddress;
    }
    bool ollamaInstalled() const;
    const QString& advancedType() const { return m_advancedType; }
    void setAdvancedType(const QString& type);
    QSizeF hostWindowSize() const { return m_hostWindowSize; }
    const std::optional<DockerRuntimeStatus>& dockerRuntime() const { return m_dockerRuntime; }
    int dockerPollToken() const { return m_dockerPollToken; }

    bool nameValid() const { return wizard::nameValid(m_name); }
    std::optional<QString> landingPage() const { return wizard::landingPage(m_landingPageText); }
    QSizeF sheetSize(std::optional<QSizeF> screenSize) const
    {
        return wizard::sheetSize(m_step, m_hostWindowSize, screenSize);
    }

    // The sheet appeared (with the largest visible titled window's size, or 0 by 0): loads the
    // catalog and prepares the Docker runtime. Closed: ends both.
    void sheetShown(QSizeF hostWindowSize);
    void sheetClosed();

    // Steps.
    void chooseCategory(const QString& title);
    void back();
    void cancel();
    // Closing the sheet while a creation runs: let it finish in the background (it ends with
    // onCreatedInBackground or onFailedInBackground), or stop it and remove what it made. Both
    // close the sheet. A sheet closed any other way during a creation leaves it to the
    // background too.
    void continueInBackground();
    void stopAndRemove();
    bool inBackground() const { return m_background; }

    // Folder path.
    void selectFolder(const QString& path);
    void submitPastedPath();
    void createVibe();

    // Runtime path.
    void createAdvanced();

    // Template step. Choosing a template (refused while anything is being created) resets the
    // install options and, for a template that reaches a model server on this computer,
    // probes for it.
    void beginTemplateInstall(const DeployTemplate& chosen);
    // "← Back to catalog": a Runner that failed to start stays.
    void backToCatalog();
    // The start button: refused while creating, memory short or a required field is empty.
    void confirmTemplateInstall();
    // "Try Again" after a failed first start. With hosting stopped nothing is tried: the
    // failure says so, and startHosting() is offered.
    void retryFailedInstall();
    // Hosting is stopped (as the dependency tells), and its start.
    bool hostingStopped() const;
    void startHosting();
    void checkHostServiceAgain();

    // The memory setting in GB as stored ("guestMemoryGB", 4 when absent), and its change.
    int allocatedMemoryGB() const;
    void setAllocatedMemoryGB(int gb);
    // The virtual machine's memory while it runs.
    std::optional<int> runningMemoryGB() const;
    // The largest memory setting this computer allows.
    int capacityGB() const;
    // The template needs more memory than the setting gives, or than the running machine has.
    bool memoryShort(const DeployTemplate& deployTemplate) const;
    // The labels of required request fields left empty.
    QStringList missingRequiredFields(const DeployTemplate& deployTemplate) const;
    // Why the start button is refused; none when it is not.
    std::optional<QString> startRefusal(const DeployTemplate& deployTemplate) const;
    // `base`, or base-2, base-3 … when a Runner of that name (in any case) exists.
    QString availableTemplateName(const QString& base) const;

    // Starts the Docker runtime preparation over, also after it ended with a failure.
    void retryDockerRuntime();

signals:
    void changed();

private:
    NewRunnerWizard(AppModel& model, Callbacks callbacks, Dependencies dependencies);

    void setStep(Step step);
    void setCreating(bool creating);
    void setError(std::optional<QString> error);
    void setProgressText(const QString& text);
    void setPathError(std::optional<QString> error);
    void setDockerRuntime(const DockerRuntimeStatus& status);
    void emitIfChanged(bool changedNow);
    QString dataDir() const;
    void startDockerPreparation();
    // The end of a creation: the sheet, or in the background a toast, hears of it; a creation
    // asked to stop removes its Runner instead.
    static QCoro::Task<> finishCreated(std::shared_ptr<NewRunnerWizard> self, QString id);
    void finishFailed(const QString& text);

    static QCoro::Task<> runVibe(std::shared_ptr<NewRunnerWizard> self, QString folder);
    static QCoro::Task<> runAdvanced(std::shared_ptr<NewRunnerWizard> self);
    static QCoro::Task<> startNew(std::shared_ptr<NewRunnerWizard> self, QString id);
    // Creates the Runner; the new Runner's id, or none after setting the error. A create whose
    // reply was lost is looked up by name before it counts as failed.
    static QCoro::Task<std::optional<QString>>
    createRunner(std::shared_ptr<NewRunnerWizard> self, QString type,
                 std::optional<RunnerCreateRuntime> runtime);
    static QCoro::Task<std::optional<QString>>
    findCreatedLate(std::shared_ptr<NewRunnerWizard> self, QString name, QSet<QString> before);
    static QCoro::Task<> rollback(std::shared_ptr<NewRunnerWizard> self, QString id);

    // The template install (TemplateInstall.cpp).
    struct CreatedRunner {
        QString id;
        QString name;
        std::optional<QString> pocId;
        qint64 port = 0;
    };
    static QCoro::Task<> runTemplateInstall(std::shared_ptr<NewRunnerWizard> self,
                                            DeployTemplate chosen);
    static QCoro::Task<std::optional<CreatedRunner>>
    createTemplateRunner(std::shared_ptr<NewRunnerWizard> self, RunnerCreateRuntime runtime);
    static QCoro::Task<bool> mergeTemplateConfig(std::shared_ptr<NewRunnerWizard> self,
                                                 QString id,
                                                 TemplateDeploy::ConfigSettings settings);
    static QCoro::Task<std::optional<QString>>
    waitForDockerRuntime(std::shared_ptr<NewRunnerWizard> self);
    static QCoro::Task<bool> checkComposeVisible(std::shared_ptr<NewRunnerWizard> self,
                                                 BucketSummary row);
    // Starts the Runner while the start progress is polled; ends with onCreated or the failure
    // view with "Try Again".
    static QCoro::Task<> startInstalled(std::shared_ptr<NewRunnerWizard> self,
                                        DeployTemplate chosen, QString id);
    static QCoro::Task<> pollInstallProgress(std::shared_ptr<NewRunnerWizard> self, QString id,
                                             core::CancelToken token);
    // Removes the Runner and gives back every public port this install reserved.
    static QCoro::Task<> rollbackInstall(std::shared_ptr<NewRunnerWizard> self, QString id,
                                         QList<RunnerReservedPort> reserved);
    // Rolls back, then ends with `text` in the failure view, or quietly without one.
    static QCoro::Task<> abandonInstall(std::shared_ptr<NewRunnerWizard> self, QString id,
                                        QList<RunnerReservedPort> reserved,
                                        std::optional<QString> text);
    static QCoro::Task<> probeHostService(std::shared_ptr<NewRunnerWizard> self);
    core::Sleeper& sleeper() const;
    void setInstallMessage(const QString& text);
    void setInstallProgress(std::optional<ComposeStartProgress> progress);
    void setFailedBucketId(std::optional<QString> id);
    QCoro::Task<> loadCatalog(core::CancelToken token);
    QCoro::Task<> prepareDocker(core::CancelToken token, bool retry);

    AppModel& m_model;
    Callbacks m_callbacks;
    Dependencies m_dependencies;

    Step m_step = Step::pick;
    QString m_name;
    bool m_creating = false;
    std::optional<QString> m_error;
    QString m_progressText;
    bool m_mailEnabled = false;
    std::optional<QString> m_folderPath;
    QString m_detectedType = QStringLiteral("static");
    int m_fileCount = 0;
    QString m_landingPageText;
    QString m_pastedPath;
    std::optional<QString> m_pathError;
    QList<DeployTemplate> m_templates;
    bool m_remoteCatalogLoaded = false;
    std::optional<DeployTemplate> m_installingTemplate;
    QString m_installMessage;
    std::optional<ComposeStartProgress> m_installProgress;
    std::optional<QString> m_failedBucketId;
    // The public ports the install could not reserve, by label; the finished face names them.
    QStringList m_missedReservations;
    // The run ledger's key of the install under way, once recorded.
    std::optional<QString> m_installKey;
    // The install journal's key of the install under way (TemplateInstallJournal).
    std::optional<QString> m_journalKey;
    std::optional<QString> m_finishedNotice;
    std::optional<QString> m_finishedBucketId;
    bool m_exposeExtraPorts = false;
    QMap<QString, QString> m_fieldValues;
    std::optional<HostOllama::Status> m_hostServiceStatus;
    QString m_advancedType = QStringLiteral("static");
    QSizeF m_hostWindowSize{0, 0};
    std::optional<DockerRuntimeStatus> m_dockerRuntime;
    int m_dockerPollToken = 0;
    bool m_background = false;
    bool m_stopRequested = false;

    core::KeyedTask<int> m_catalogTask{this, "template catalog"};
    core::KeyedTask<int> m_dockerTask{this, "Docker runtime preparation"};
};
