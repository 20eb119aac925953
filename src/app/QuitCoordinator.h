#pragma once

#include "guest-api/BucketRecords.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QCoreApplication;

namespace app {

// The running Runners whose stop takes the docker grace period: type "docker" or
// "docker-compose" (both run containers that need time to shut down), state "running".
int runningDockerRunners(const QList<BucketSummary>& buckets);

// Decides every quit of the application: the application menu's Quit and Ctrl+Q, the tray's
// Quit, the answer Quit when closing the window asks, and SIGTERM all end up in requestQuit().
// Closing the main window by itself is no quit (the application object turns that off). While a
// virtual machine is active the quit is held back, the machine is stopped, and the application ends
// when the stop completes, or at the latest when the force-quit backstop fires.
class QuitCoordinator final : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Arms the force-quit backstop; armForceQuitBackstop when empty.
        std::function<void(double seconds)> armBackstop;
        // Ends the event loop; QCoreApplication::exit(0) when empty.
        std::function<void()> terminateNow;
    };

    enum class Decision { terminateNow, terminateLater, alreadyHeld };

    explicit QuitCoordinator(Options options = {}, QObject* parent = nullptr);

    // Set by the main window when it is shown, held weakly; while none is set (or it is gone),
    // quitting is never held back. The runtime is a QObject with the runtime model's
    //   bool hasActiveMachine() const;   // asks the controller's queue and waits
    //   QCoro::Task<bool> stop(std::optional<int> dockerRunnersRunning);
    // whose stop is under way when the call returns and answers on the main thread.
    template <typename Runtime> void setRuntime(Runtime* runtime)
    {
        m_runtimeObject = runtime;
        if (!runtime) {
            m_hasActiveMachine = nullptr;
            m_stop = nullptr;
            return;
        }
        m_hasActiveMachine = [runtime] { return runtime->hasActiveMachine(); };
        m_stop = [runtime](int dockerRunnersRunning) {
            return runtime->stop(dockerRunnersRunning);
        };
    }

    // Counts the running docker Runners; installed by the main window (0 until then). The same
    // count sets the machine's grace period and the backstop, so the two always agree.
    void setDockerRunnersRunningProvider(std::function<int()> provider);

    // Work that hosting's stop starts and that the quit waits for once the stop has answered
    // (the account handing Live App Runners to the cloud fallback). It must end within
    // `limit`, which the backstop adds to its delay so that the quit still completes.
    void setAfterStop(std::function<QCoro::Task<void>()> work, std::chrono::milliseconds limit);

    // Answers a quit request. A request while a quit is already held back changes nothing: the
    // machine is not stopped again and no second backstop is armed.
    Decision requestQuit();

    bool isQuitHeld() const { return m_quitHeld; }

    // Routes the application's own quit events (QCoreApplication::quit()) through
    // requestQuit().
    void interceptApplicationQuit(QCoreApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void terminate();
    // Ends the application once the held quit's stop has answered, whatever the answer.
    static QCoro::Task<void> terminateAfter(QPointer<QuitCoordinator> self, QCoro::Task<bool> stop,
                                            std::function<QCoro::Task<void>()> afterStop);

    Options m_options;
    QPointer<QObject> m_runtimeObject;
    std::function<bool()> m_hasActiveMachine;
    std::function<QCoro::Task<bool>(int)> m_stop;
    std::function<int()> m_dockerRunnersRunning = [] { return 0; };
    std::function<QCoro::Task<void>()> m_afterStop;
    std::chrono::milliseconds m_afterStopLimit{0};
    bool m_quitHeld = false;
    bool m_terminateReplied = false;
};

} // namespace app
