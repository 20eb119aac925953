#pragma once

#include "account-client/LiveAppSyncReport.h"
#include "account-client/VelmoraRecords.h"

#include <QDateTime>
#include <QStringList>
#include <QWidget>

#include <optional>

class ProtectionModel;
class QCheckBox;
class QVBoxLayout;
class VelmoraModel;

// What a Runner's Live App switch shows besides the switch itself: the fallback's report and
// readiness, the account's activity and failure, which side serves, and the compose variables
// that keep the Runner from Live App.
struct LiveAppToggleInputs {
    std::optional<LiveAppSyncReport> liveAppSync;
    QList<LiveAppStandbyTest> standbyResults;
    QStringList activity; // newest first
    QStringList allBucketIds;
    std::optional<bool> liveAppFailbackPending;
    bool standbyVerifying = false;
    std::optional<QString> liveAppError;
    QStringList liveAppBlockingVars;

    // The account's values (its error only when it is a Live App error), no blocking variables.
    static LiveAppToggleInputs from(const VelmoraModel& account, QStringList allBucketIds);
};

// A Runner's Backup switch with its title and explanation. Follows the protection model.
class RunnerBackupToggle final : public QWidget {
    Q_OBJECT
public:
    // `protection` must outlive the view.
    RunnerBackupToggle(ProtectionModel& protection, QString bucketId, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return m_toggle; }
    // Whether the last backup also kept the recovery key (VelmoraModel::backupProtected): shown
    // under the switch while it is on.
    void setBackupProtected(bool isProtected);

private:
    void draw();

    ProtectionModel& m_protection;
    QString m_bucketId;
    QCheckBox* m_toggle = nullptr;
    QWidget* m_protectedLine = nullptr;
    QVBoxLayout* m_protectedLayout = nullptr;
    bool m_backupProtected = false;
};

// A Runner's Live App switch: shows what the cloud fallback reports before the local wish,
// and under it the readiness and activity pills, the serving side, the replication's
// freshness and the Runner's Live App lifecycle lines. Changing it changes only the stored
// wish; it is disabled while the Runner has blocking variables.
class RunnerLiveAppToggle final : public QWidget {
    Q_OBJECT
public:
    RunnerLiveAppToggle(ProtectionModel& protection, QString bucketId, LiveAppToggleInputs inputs,
                        QWidget* parent = nullptr);

    void setInputs(LiveAppToggleInputs inputs);
    const LiveAppToggleInputs& inputs() const { return m_inputs; }
    QCheckBox* toggle() const { return m_toggle; }

private:
    void redraw();

    ProtectionModel& m_protection;
    QString m_bucketId;
    LiveAppToggleInputs m_inputs;
    QVBoxLayout* m_layout = nullptr;
    QCheckBox* m_toggle = nullptr;
};

// "Protection": the Backup switch, a divider and the Live App switch (never disabled for
// blocking variables: it is given none).
class RunnerProtectionSection final : public QWidget {
    Q_OBJECT
public:
    RunnerProtectionSection(ProtectionModel& protection, QString bucketId,
                            LiveAppToggleInputs inputs, QWidget* parent = nullptr);

    void setInputs(LiveAppToggleInputs inputs);
    RunnerBackupToggle* backup() const { return m_backup; }
    RunnerLiveAppToggle* liveApp() const { return m_liveApp; }

    // Keeps the section's inputs following the account; `allBucketIds` is asked each time.
    void follow(VelmoraModel& account, std::function<QStringList()> allBucketIds);

private:
    RunnerBackupToggle* m_backup;
    RunnerLiveAppToggle* m_liveApp;
};
