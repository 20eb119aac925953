#pragma once

#include "guest-api/BucketRecords.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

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

    // askedFirst: unsaved edits made it ask; the answer decides whether the quit goes on.
    enum class Decision { terminateNow, terminateLater, alreadyHeld, askedFirst };

    // Edits the user has not saved, which a quit never drops without asking.
    struct UnsavedWork {
        // The names of the Runners with unsaved edits; empty when there are none.
        std::function<QStringList()> runnerNames;
        // Saves every unsaved edit; true when all were saved.
        std::function<QCoro::Task<bool>()> saveAll;
    };
    enum class UnsavedAnswer { saveAll, discard, cancel };
    // Puts the question (Save All / Discard / Cancel, naming the Runners) to the user and
    // gives the answer to `answer`, once.
    using AskAboutUnsaved = std::function<void(const QStringList& runnerNames,
                                               std::function<void(UnsavedAnswer)> answer)>;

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

    // A quit with unsaved edits asks first: Save All saves them and quits when all were saved
    // (a failed save keeps the application, and the editor says why), Discard quits, Cancel
    // keeps everything.
    void setUnsavedWork(UnsavedWork work, AskAboutUnsaved ask);
    bool isAskingAboutUnsaved() const { return m_askingAboutUnsaved; }

    // Answers a quit request. A request while a quit is already held back changes nothing: the
    // machine is not stopped again and no second backstop is armed. Nor does one while the
    // unsaved edits' question is open.
    Decision requestQuit();

    bool isQuitHeld() const { return m_quitHeld; }

    // Routes the application's own quit events (QCoreApplication::quit()) through
    // requestQuit().
    void interceptApplicationQuit(QCoreApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void terminate();
    void unsavedAnswered(UnsavedAnswer answer);
    static QCoro::Task<void> saveThenQuit(QPointer<QuitCoordinator> self);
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
    UnsavedWork m_unsaved;
    AskAboutUnsaved m_askAboutUnsaved;
    bool m_askingAboutUnsaved = false;
    // The user answered Save All (all saved) or Discard: this quit goes on without asking.
    bool m_unsavedSettled = false;
};

} // namespace app
