#pragma once

#include "RunnerToast.h"

#include "core/KeyedTask.h"
#include "core/Sleeper.h"
#include "guest-api/BucketAPIClient.h"
#include "runners/AppModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>

class ProtectionModel;
class VelmoraModel;

namespace storage {
class EncryptedSpace;
}

namespace app {

// The main window's task keyed on whether the virtual machine runs. Each restart() wires the
// Runner model and the protection switches to the account through the hooks, then, while the
// machine runs, keeps the Runner list and the account side fresh, one pass every 2 seconds:
//
//   every pass        refresh the Runner list
//   every 8th pass    poll the account's connection, its Live App report, its failback flag
//   every 30th pass   recheck terminal access
//   every 5th pass    heal the encrypted Runner space (started, never awaited; a heal still
//                     running is not started again, and the loop's end cancels it)
//   every 10th pass   refresh the Runners' HTTP ports, then their reserved ports
//
// counting passes from 0, so the first pass runs every job. A pass that has not ended within
// passOverdueAfter (a guest that answers a byte at a time) marks the guest unreachable with a
// text saying so, and passOverdue is emitted; the next refresh that succeeds clears it. Jobs run one after another; a slow
// one delays the rest and the next pass, passes never overlap. While the machine is not running
// a restart only marks the Runner model unreachable (with no last error).
//
// The hooks stay installed until the next restart() of any HostingLoop: the last one to restart
// owns them. Once this object is gone its hooks do nothing (the public-host hook answers
// false). Lives on the GUI thread.
class HostingLoop final : public QObject {
    Q_OBJECT
public:
    // Whether the virtual machine runs (RuntimeModel::isRunning in the application).
    using IsRunning = std::function<bool()>;
    // Shows a Runner's first-start toast, replacing the one on screen.
    using ToastSink = std::function<void(const RunnerToast&)>;

    static constexpr std::chrono::milliseconds passInterval{2000};
    // Before the guest client gives up on a request (answerTimeout), so the notice shows while
    // the pass still waits; the refresh failing after it leaves the notice standing.
    static constexpr std::chrono::milliseconds passOverdueAfter =
        BucketAPIClient::answerTimeout * 3 / 4;

    // The models must outlive the operations this object awaits on them; the sleeper and the
    // encrypted space must outlive this object.
    HostingLoop(AppModel& appModel, VelmoraModel& velmora, ProtectionModel& protection,
                IsRunning isRunning, ToastSink showToast, core::Sleeper& sleeper,
                storage::EncryptedSpace& encryptedSpace, QObject* parent = nullptr);
    ~HostingLoop() override;

    // What the window calls when shown and at each change of the running flag: cancels the
    // running loop (it ends at its next check), installs the hooks, then either marks the
    // Runner model unreachable or starts the loop.
    void restart();
    // Installs the hooks alone (restart() installs them too), for a window that wants them in
    // place before its tasks start.
    void installHooks();
    // Whether a loop started by restart() has not ended yet.
    bool isLooping() const { return m_task.isRunning(); }
    // How long a pass may take before it is reported (passOverdueAfter unless set).
    void setPassOverdueAfter(std::chrono::milliseconds after) { m_overdueAfter = after; }

    // What the Runner model says while the encrypted space is gone and hosting runs.
    static inline const QString storageUnreachableText = QStringLiteral(
        "Runner storage is not reachable \u2014 the encrypted space\u2019s disk went away. "
        "Runners can\u2019t read or write their data until it is back.");

    // Whether a heal of the encrypted space started by the loop has not ended yet.
    bool isHealing() const { return m_healing; }

signals:
    void passOverdue();

private:
    QCoro::Task<> loop(core::CancelToken token);
    void reportOverduePass();
    bool stillWanted(const core::CancelToken& token) const;

    // The hooks' work.
    // One heal of the encrypted space, with hosting reported running and its status discarded.
    static QCoro::Task<> heal(QPointer<HostingLoop> self, core::CancelToken token);
    // What the heal told: a space that went away marks the Runner model until it is back.
    void spaceStatus(const QString& text);
    static QCoro::Task<> reportTemplateRun(QPointer<HostingLoop> self, QString templateId, bool ok);
    static QCoro::Task<> releasePorts(QPointer<HostingLoop> self, QList<RunnerReservedPort> ports);
    static QCoro::Task<bool> publishPublicHost(QPointer<HostingLoop> self);
    void liveAppChanged(const QString& bucketId, bool on);
    void backupChanged(const QString& bucketId, bool on);
    void showOutcome(const TemplateRunLedger::Decision& decision);

    QPointer<AppModel> m_appModel;
    QPointer<VelmoraModel> m_velmora;
    QPointer<ProtectionModel> m_protection;
    IsRunning m_isRunning;
    ToastSink m_showToast;
    core::Sleeper& m_sleeper;
    storage::EncryptedSpace& m_encryptedSpace;
    bool m_healing = false;
    QTimer* m_watchdog;
    std::chrono::milliseconds m_overdueAfter = passOverdueAfter;
    core::KeyedTask<bool> m_task{this, "hosting loop"};
};

} // namespace app
