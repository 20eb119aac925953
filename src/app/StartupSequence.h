#pragma once

#include "account-client/LiveAppRunner.h"
#include "core/KeyedTask.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class AppModel;
class ProtectionModel;
class VelmoraModel;

namespace platform {
class Preferences;
}

namespace app {

class MainWindowState;

// The Runners handed to Live App (their switch on and a port), and whether one of them is a
// Docker Runner: the same set and rule the hosting loop uses when a switch changes.
LiveAppRunners liveAppRunners(const AppModel& model, const ProtectionModel& protection);
bool liveAppHasDocker(const AppModel& model, const ProtectionModel& protection);

// What a main window runs from launch to a working state: the first refresh and first page,
// provisioning, the one automatic start of hosting, and the ready sequence (account-side guest
// setup, Live App restore, and once per window the e-mail refresh and the offer to recover or
// create Runners) each time hosting becomes ready after a start. It also tells the account when
// hosting stops.
//
// One per window, living on the GUI thread; its tasks interleave only at their waits and every
// flag is set before the first wait, so a task started again never repeats a step. The window
// tells it how hosting stands and observes its outcome through the window state it is given.
class StartupSequence final : public QObject {
    Q_OBJECT
public:
    // The machine as the sequence drives it.
    struct Hosting {
        std::function<bool()> isProvisioned;
        std::function<bool()> isRunning;
        std::function<void()> start;
        // Its progress and outcome reach the window through the machine's own model.
        std::function<QCoro::Task<void>()> ensureProvisioned;
        // The loop that keeps hosting's state fresh: restarted when the sequence starts and
        // whenever the machine starts or stops after that.
        std::function<void()> restartLoop;
    };
    // Whether this computer's keyring holds a backup identity. Awaited by the restore step; the
    // lookup may wait on the keyring, so it runs off the GUI thread.
    using BackupIdentityLookup = std::function<QCoro::Task<bool>()>;

    struct Dependencies {
        Hosting hosting;
        BackupIdentityLookup hasBackupIdentity;
        // The guest service code version the application carries.
        std::optional<QString> bundledGuestCodeVersion;
    };

    // `model`, `account`, `protection`, `preferences` and `state` must outlive the sequence;
    // every member of `dependencies.hosting` and the identity lookup are required.
    StartupSequence(AppModel& model, VelmoraModel& account, ProtectionModel& protection,
                    platform::Preferences& preferences, MainWindowState& state,
                    Dependencies dependencies, QObject* parent = nullptr);

    // Starts the tasks once (later calls do nothing); `hostingReady` is where hosting stands.
    void start(bool hostingReady);
    bool isStarted() const { return m_started; }

    // What the window sees of hosting's changes.
    void provisioningChanged();
    void runningChanged(bool running);
    void hostingReadyChanged(bool ready);

    bool didAutoStartHosting() const { return m_didAutoStartHosting; }
    bool didAutoOpenNewRunner() const { return m_didAutoOpenNewRunner; }
    bool pendingGenuineHostingStart() const { return m_pendingGenuineHostingStart; }

private:
    void keyAutoStart();
    void keyReadySequence();
    QCoro::Task<void> firstRefresh(core::CancelToken token);
    QCoro::Task<void> autoStart(bool provisioningReady);
    QCoro::Task<void> readySequence(bool ready, core::CancelToken token);
    QCoro::Task<void> provision();

    AppModel& m_model;
    QPointer<VelmoraModel> m_account;
    ProtectionModel& m_protection;
    platform::Preferences& m_preferences;
    MainWindowState& m_state;
    Dependencies m_dependencies;

    bool m_started = false;
    bool m_hostingReady = false;
    bool m_didAutoStartHosting = false;
    bool m_didAutoOpenNewRunner = false;
    bool m_pendingGenuineHostingStart = true;

    core::KeyedTask<int> m_firstRefreshTask{this, "first refresh"};
    core::KeyedTask<bool> m_autoStartTask{this, "automatic start"};
    core::KeyedTask<bool> m_readySequenceTask{this, "ready sequence"};
    core::KeyedTask<int> m_provisioningTask{this, "provisioning"};
};

} // namespace app
