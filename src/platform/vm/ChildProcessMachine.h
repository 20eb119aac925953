#pragma once

#include "VirtualMachine.h"
#include "Wakeup.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// A private folder for one run's sockets: made with mode 0700 under `root` (the user's
// runtime folder when empty) and removed with everything in it by remove(). Throws
// VirtualMachineError when it cannot be made or its path is too long for Unix sockets.
QString makePrivateRunFolder(const QString& root);
QString defaultRunRoot();
// Marks a run folder as in use for as long as the returned descriptor is open; invalid when
// the mark cannot be made.
UniqueFd holdRunFolder(const QString& folder);
// Removes the run folders under `root` that no machine holds any more: those of a killed
// process. A folder without a mark is removed once it is a minute old.
void removeAbandonedRunFolders(const QString& root);

// A machine whose guest is one child process (the guest simulator, or QEMU). The child dies
// with the application (PR_SET_PDEATHSIG; note that Linux ties this to the thread that
// started it, so keep the machine's thread alive while the machine runs), reads the console
// serial port's input on its standard input and writes the port's output on its standard
// output.
class ChildProcessMachine : public VirtualMachine {
    Q_OBJECT
public:
    ~ChildProcessMachine() override;

    QCoro::Task<void> start() final;
    QCoro::Task<void> stop() final;

protected:
    struct Launch {
        QString program;
        QStringList arguments;
        bool errorsToSerial = false; // else standard error is kept for error texts
    };

    ChildProcessMachine(VirtualMachineConfiguration configuration, QString runRoot);

    // Prepares one run in its private folder and names the program; throws to fail the start.
    virtual Launch prepareRun(const QString& runFolder) = 0;
    // The process runs; call settleStart() once the machine counts as started.
    virtual void processStarted() = 0;
    // The process has exited: take in whatever it said before (already in socket buffers),
    // so that the exit is judged on everything the process reported.
    virtual void processExited() {}
    // An exit that was not forced: true when it is the guest's own power-off.
    virtual bool exitWasGuestShutdown(int exitCode, QProcess::ExitStatus status) const = 0;
    virtual void beginForcedStop() { killProcess(); }
    // The process is gone; release what the run held.
    virtual void runEnded() {}

    // Ends the start: an empty error means the machine runs.
    void settleStart(const QString& error = {});
    void killProcess();
    QProcess* process() const { return m_process; }
    bool processEnded() const { return m_processEnded; }
    bool forcing() const { return m_forcing; }
    const QString& runFolder() const { return m_runFolder; }
    // Writes text to the console serial port's output as the guest would; best effort.
    void writeSerial(const QByteArray& text);
    // Describes an unexpected exit, with the last line the program wrote to standard error.
    QString exitDescription(int exitCode, QProcess::ExitStatus status) const;
    // Why the coming exit is a failure, when the machine already knows better than the exit.
    void setFailureReason(const QString& reason) { m_failureReason = reason; }
    // Connects to a Unix socket in the run's folder as socket-device port `port`; never
    // blocks. Throws VirtualMachineError when nothing accepts.
    static SocketConnection connectUnixSocket(const QString& path, quint32 port);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void finishRun();
    static QString stoppedWhileStarting();

    QString m_runRoot;
    UniqueFd m_serialInput;
    UniqueFd m_serialOutput;
    QString m_runFolder;
    UniqueFd m_runFolderHold;
    QProcess* m_process = nullptr;
    QString m_program;
    std::optional<QString> m_startResult;
    bool m_forcing = false;
    bool m_processEnded = false;
    QByteArray m_errorTail;
    QString m_failureReason;
    Wakeup m_startSettled;
    Wakeup m_ended;
};

} // namespace platform
