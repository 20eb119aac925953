#pragma once

#include "core/KeyedTask.h"
#include "guest-api/BucketRecords.h"
#include "guest-api/GitRecords.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

class AppModel;
class ConfigEditor;

// How the Git form's derived controls read and write the record. Texts are never trimmed
// here; only a store trims the repository address.
namespace gitform {

// The shortest refresh interval the guest accepts, in minutes.
inline constexpr qint64 minimumIntervalMinutes = 5;

// The user name and token fields: an empty field means absent.
QString usernameText(const GitConfig& config);
void setUsernameText(GitConfig& config, const QString& text);
QString tokenText(const GitConfig& config);
void setTokenText(GitConfig& config, const QString& text);
// The minutes field shows the larger of 5 and the stored interval (5 when there is none) and
// writes the larger of 5 and the number typed.
qint64 shownMinutes(const GitConfig& config);
void setMinutes(GitConfig& config, qint64 minutes);
// Switching interval refreshes on starts them at the larger of 5 and the stored interval;
// switching them off removes the interval.
void setIntervalOn(GitConfig& config, bool& intervalEnabled, bool on);
// "Last deploy: " + the first 8 characters of the hash + " · " + the status.
QString lastDeployText(const DeploymentRecord& record);

} // namespace gitform

// The Git source of one Runner as its configuration editor edits it: the record being edited,
// the interval checkbox, the deployments as last fetched, a busy flag while a store or a
// refresh runs, and one status line. It loads the Runner's Git source from the guest when the
// section comes on screen, stores it, and asks the guest to refresh the Runner from Git, all
// through the Runner model; the form only shows these values and reports edits and presses.
//
// Everything lives on the GUI thread. The Runner model must outlive the section; a task that
// ends after the section has gone touches nothing of it.
class GitSourceSection final : public QObject {
    Q_OBJECT
public:
    static const QString noURLText;         // "Enter a repository URL before saving."
    static const QString savedText;         // "Git source saved."
    static const QString saveFailedText;    // "Could not save the Git source."
    static const QString refreshFailedText; // "Git refresh failed."
    static const QString noDeploymentsText; // "No Git deployments yet."

    // The configuration editor's part: the editor's Runner model and Runner.
    explicit GitSourceSection(ConfigEditor& editor);
    GitSourceSection(AppModel& model, BucketSummary bucket, QObject* parent = nullptr);
    ~GitSourceSection() override;

    const BucketSummary& bucket() const { return m_bucket; }

    const GitConfig& config() const { return m_config; }
    // The form's edits; notify only on a change.
    void setConfig(const GitConfig& config);
    bool intervalEnabled() const { return m_intervalEnabled; }
    void setIntervalEnabled(bool enabled);
    const QList<DeploymentRecord>& history() const { return m_history; }
    bool busy() const { return m_busy; }
    const QString& statusText() const { return m_statusText; }

    // The section came on screen (loads the Runner's Git source and deployments) or left it
    // (ends a load under way).
    void setShown(bool shown);
    bool isLoading() const { return m_load.isRunning(); }

    // The two buttons: each starts its own task; the disabled buttons while busy are the only
    // guard against a second press.
    void save();
    void refresh();

    // Stores the record; answers whether it was stored. A blank repository address sends
    // nothing. `showConfirmation` says "Git source saved." on success.
    QCoro::Task<bool> store(bool showConfirmation);
    // Stores the record without a confirmation, then asks for a forced refresh.
    QCoro::Task<> refreshFromGit();
    // Reads the Git source and the deployments; a cancelled load changes nothing.
    QCoro::Task<> load(core::CancelToken token = {});

signals:
    void configChanged();
    void intervalEnabledChanged();
    void historyChanged();
    void busyChanged();
    void statusTextChanged();

private:
    void setHistory(QList<DeploymentRecord> history);
    void setBusy(bool busy);
    void setStatusText(const QString& text);
    void updateStatusFromHistory();

    AppModel& m_model;
    BucketSummary m_bucket;
    GitConfig m_config;
    bool m_intervalEnabled = false;
    QList<DeploymentRecord> m_history;
    bool m_busy = false;
    QString m_statusText;
    core::KeyedTask<QString> m_load{this, "loading the Git source"};
};
