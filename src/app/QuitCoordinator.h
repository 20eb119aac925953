#pragma once

#include "guest-api/BucketRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QCoreApplication;

namespace app {

// What deciding a quit needs of the runtime model.
class QuitRuntime {
public:
    virtual ~QuitRuntime() = default;
    // Whether a controller exists and has a virtual machine; asked synchronously on the
    // controller's queue.
    virtual bool hasActiveMachine() const = 0;
    // The number of running docker Runners (the installed provider; 0 until one is installed).
    virtual int dockerRunnersRunning() const = 0;
    // Stops the machine with the grace period of the provider's count and calls `completion`
    // once, on the main thread; without a controller at once with true.
    virtual void stop(std::function<void(bool success)> completion) = 0;
};

// The running Runners whose stop takes the docker grace period: type "docker" or
// "docker-compose" (both run containers that need time to shut down), state "running".
int runningDockerRunners(const QList<BucketSummary>& buckets);

// Decides every quit of the application: the application menu's Quit and Ctrl+Q, the tray's
// Quit, closing the last window, and SIGTERM all end up in requestQuit(). While a virtual
// machine is active the quit is held back, the machine is stopped, and the application ends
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

    // Set by the main window when it is shown. Held weakly when the runtime is a QObject;
    // while none is set, quitting is never held back.
    void setRuntime(QuitRuntime* runtime);

    // Answers a quit request. A request while a quit is already held back changes nothing: the
    // machine is not stopped again and no second backstop is armed.
    Decision requestQuit();

    bool isQuitHeld() const { return m_quitHeld; }

    // Routes the application's own quit events (QCoreApplication::quit(), the automatic quit
    // after the last window closed) through requestQuit().
    void interceptApplicationQuit(QCoreApplication& application);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuitRuntime* runtime() const;
    void terminate();

    Options m_options;
    QuitRuntime* m_runtime = nullptr;
    QPointer<QObject> m_runtimeObject;
    bool m_runtimeIsObject = false;
    bool m_quitHeld = false;
    bool m_terminateReplied = false;
};

} // namespace app
