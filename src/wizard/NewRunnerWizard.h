#pragma once

// The state and operations of one New Runner sheet. The sheet's view shows it and writes it; the
// object itself is held by a shared pointer that every creation task shares, so a creation the
// user started still finishes (and still reports its new Runner through onCreated) after the
// sheet was closed. Closing the sheet ends only the catalog load and the Docker runtime
// preparation.
//
// All on the GUI thread; only the copy of an app folder runs on a worker thread. Every setter
// compares before it emits changed().

#include "WizardText.h"

#include "core/CancelToken.h"
#include "core/KeyedTask.h"
#include "guest-api/CheckRecords.h"
#include "guest-api/RunnerCreateRuntime.h"
#include "templates/DeployTemplate.h"
#include "guest-api/RunnerReservedPort.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class AppModel;
class QNetworkAccessManager;

namespace core {
class Sleeper;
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
        // The template install that Run on the template step starts; none: installing a
        // template is not available, and the step says so.
        std::function<void(NewRunnerWizard& wizard, const DeployTemplate& chosen)> installTemplate;
    };

    static inline const QString notAFolderText =
        QStringLiteral("That path doesn't exist or isn't a folder.");
    static inline const QString dataFolderText = QStringLiteral(
        "That folder holds Velmora's own Runner data \u2014 choose the folder of your app "
        "instead.");
    static inline const QString createFailedText = QStringLiteral("Could not create the Runner.");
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
    bool templateInstallAvailable() const { return bool(m_dependencies.installTemplate); }
    const std::optional<DeployTemplate>& installingTemplate() const { return m_installingTemplate; }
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
    bool stopRequested() const { return m_stopRequested; }

    // Folder path.
    void selectFolder(const QString& path);
    void submitPastedPath();
    void createVibe();

    // Runtime path.
    void createAdvanced();

    // Template step: the template the user picked, handed on to its install options.
    void chooseTemplate(const DeployTemplate& chosen);
    void leaveTemplate();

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
    QString m_advancedType = QStringLiteral("static");
    QSizeF m_hostWindowSize{0, 0};
    std::optional<DockerRuntimeStatus> m_dockerRuntime;
    int m_dockerPollToken = 0;
    bool m_background = false;
    bool m_stopRequested = false;

    core::KeyedTask<int> m_catalogTask{this, "template catalog"};
    core::KeyedTask<int> m_dockerTask{this, "Docker runtime preparation"};
};
