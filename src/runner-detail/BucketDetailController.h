#pragma once

#include "VibeSourceSyncFlow.h"

#include "account-ui/PublicEndpointState.h"
#include "core/KeyedTask.h"
#include "guest-api/BucketRecords.h"
#include "guest-api/RunnerReservedPort.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class AppModel;
class VelmoraModel;

namespace core {
class Sleeper;
}

// The state and actions of one Runner's overview page and of its overview tab, apart from the
// widgets that show them: the widgets may be rebuilt over the same controller and keep nothing
// of their own. A button task that ends after its controller has gone touches only the Runner
// model.
//
// While the page is shown (setShown) the controller asks the guest for the Runner's status,
// then again 2 seconds after each answer on the injected sleeper, never two requests at once;
// hiding the page or destroying the controller ends the loop. An answer equal to the last one
// changes nothing and notifies nobody.
//
// Everything lives on the GUI thread. The Runner model and the account model must outlive the
// controller.
class BucketDetailController final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds pollInterval{2000};
    // The delete confirmation's message (its title is deleteTitle()).
    static const QString deleteMessage;
    // Shown after a failed delete when the Runner model recorded no text.
    static const QString deleteFailedText;
    static inline const QString& syncFailedText = VibeSourceSyncFlow::syncFailedText;
    static inline const QString& sourceConnectedText = VibeSourceSyncFlow::sourceConnectedText;
    static inline const QString& syncRunningText = VibeSourceSyncFlow::syncRunningText;

    // `onDeleted` is called once the Runner is deleted.
    BucketDetailController(AppModel& model, VelmoraModel& velmoraModel, BucketSummary bucket,
                           core::Sleeper& sleeper, std::function<void()> onDeleted,
                           QObject* parent = nullptr);
    ~BucketDetailController() override;

    AppModel& model() const { return m_model; }
    VelmoraModel& velmoraModel() const { return m_velmoraModel; }

    // The Runner's latest entry of the Runner model's list, followed at every refresh; the page
    // keeps its id for life.
    const BucketSummary& bucket() const { return m_bucket; }
    void setBucket(const BucketSummary& bucket);

    // Derived from the Runner, the Runner model and the account model.
    RollupState state() const;
    // The link's public address for the Runner's first port, while the account is green.
    std::optional<QString> publicURLString() const;
    PublicEndpointState endpoint() const;
    // The error of the Runner's last start, while the Runner model keeps one.
    std::optional<QString> startError() const;
    bool startEnabled() const;
    bool stopEnabled() const;
    bool restartEnabled() const;
    // Static and Node.js Runners only.
    bool showsSourcePanel() const;
    // The Runner's reserved public ports as the Runner model caches them.
    QList<RunnerReservedPort> reservedPorts() const;

    // Actions. Each starts its own task and returns; nothing guards against a second press.
    void start();
    void stop();
    void restart();

    // The delete confirmation.
    bool showDeleteConfirmation() const { return m_showDeleteConfirmation; }
    static QString deleteTitle(const QString& name);
    void requestDelete();
    void cancelDelete();
    // Closes the confirmation and deletes the Runner: onDeleted on success, else deleteError.
    void confirmDelete();
    // Why the last delete from this page failed; cleared by the next attempt.
    const std::optional<QString>& deleteError() const { return m_deleteError; }

    // The source folder and its sync.
    const std::optional<QString>& vibeSourceURL() const { return m_vibeSourceURL; }
    bool vibeSyncing() const { return m_vibeSync.syncing(); }
    const std::optional<QString>& vibeSyncMessage() const { return m_vibeSync.message(); }
    bool vibeSyncFailed() const { return m_vibeSync.failed(); }
    bool vibeSyncSucceeded() const { return m_vibeSync.succeeded(); }
    // The sync-on-save flag as last read; none before that.
    std::optional<bool> autoSyncEnabled() const;
    // A folder the user chose (a cancelled chooser calls nothing).
    void chooseVibeSource(const QString& folder);
    // Copies the folder in and restarts the Runner; does nothing while a sync from this page
    // runs.
    void syncVibeSource();
    void setAutoSync(bool enabled);
    static QString syncedText(qint64 itemCount)
    {
        return VibeSourceSyncFlow::syncedText(itemCount);
    }

    // The overview tab's last status answer; none before the first and after a failed request.
    const std::optional<BucketStatus>& status() const { return m_status; }

    // The page came on screen or went. Showing starts the status loop and, the first time,
    // the page's one-off loads (shared-volume review, reserved ports, source folder flag).
    void setShown(bool shown);
    bool isPolling() const { return m_poll.isRunning(); }

signals:
    void bucketChanged();
    void statusChanged();
    void showDeleteConfirmationChanged();
    void deleteErrorChanged();
    void vibeSourceChanged();
    // The source-folder message, its verdict or the running flag.
    void vibeSyncChanged();

private:
    void setStatus(std::optional<BucketStatus> status);
    void setDeleteError(std::optional<QString> error);
    QCoro::Task<> pollStatus(QString bucketId, core::CancelToken token);
    QCoro::Task<> loadOnShow(BucketSummary bucket, core::CancelToken token);
    static QCoro::Task<> deleteTask(QPointer<BucketDetailController> self, AppModel* model,
                                    BucketSummary bucket, std::function<void()> onDeleted);

    AppModel& m_model;
    VelmoraModel& m_velmoraModel;
    BucketSummary m_bucket;
    core::Sleeper& m_sleeper;
    std::function<void()> m_onDeleted;

    bool m_showDeleteConfirmation = false;
    std::optional<QString> m_deleteError;
    std::optional<QString> m_vibeSourceURL;
    VibeSourceSyncFlow m_vibeSync;
    std::optional<BucketStatus> m_status;

    core::KeyedTask<QString> m_poll{this, "Runner status"};
    core::KeyedTask<QString> m_onShow{this, "Runner page loads"};
};
