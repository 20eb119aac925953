#pragma once

#include "guest-api/BucketRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppModel;

// A Runner's source folder as a page offers it: connecting a folder, one sync at a time with
// its running, success and failure messages, and the automatic-sync switch. The overview page
// and the Config panel's source-folder block each own one. Lives on the GUI thread; the Runner
// model must outlive it. A sync that ends after its flow has gone touches only the Runner
// model.
class VibeSourceSyncFlow final : public QObject {
    Q_OBJECT
public:
    static const QString syncFailedText;
    static const QString sourceConnectedText;
    static const QString syncRunningText;
    static QString syncedText(qint64 itemCount);

    // `runner` gives the Runner as its page holds it when an action starts.
    VibeSourceSyncFlow(AppModel& model, std::function<BucketSummary()> runner,
                       QObject* parent = nullptr);

    bool syncing() const { return m_syncing; }
    const std::optional<QString>& message() const { return m_message; }
    bool failed() const { return m_failed; }
    bool succeeded() const { return m_succeeded; }

    // Remembers a chosen folder (across launches), tells folderConnected, then says it is
    // connected. An empty folder (a cancelled chooser) does nothing.
    void connectFolder(const QString& folder);
    // Copies the folder in and restarts the Runner; does nothing while a sync of this flow
    // runs.
    void sync();
    // Stores the sync-on-save flag on the guest; a failure is the Runner model's lastError.
    void setAutoSync(bool enabled);

signals:
    void folderConnected(const QString& folder);
    // The message, its verdict or the running flag.
    void changed();

private:
    void setMessage(std::optional<QString> message, bool failed, bool succeeded);
    static QCoro::Task<> syncTask(QPointer<VibeSourceSyncFlow> self, AppModel* model,
                                  BucketSummary runner);

    AppModel& m_model;
    std::function<BucketSummary()> m_runner;
    bool m_syncing = false;
    std::optional<QString> m_message;
    bool m_failed = false;
    bool m_succeeded = false;
};
