#pragma once

#include "platform/PseudoTerminal.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

namespace platform {

// One program on the secondary side of a pseudo-terminal pair, in a session of its own with
// the terminal as its controlling terminal, so the terminal's interrupt, suspend and hang-up
// reach its foreground job. Input written with write() is queued and goes out as the terminal
// accepts it. Everything runs on the thread that made the object, driven by its event loop;
// nothing blocks, and one wake-up reads a bounded amount, so a flood of output leaves the loop
// free between batches.
class PTYProcess final : public PseudoTerminal {
    Q_OBJECT
public:
    // Starts `program` with `arguments` (the first is the program's own name) and `environment`
    // ("NAME=value" entries) in `workingDirectory`, the terminal sized `columns` by `rows`.
    // Throws PTYError.
    PTYProcess(const QString& program, const QStringList& arguments, const QStringList& environment,
               const QString& workingDirectory, int columns, int rows, QObject* parent = nullptr);
    // Closes the terminal and hangs up the program's session; the program is reaped once it
    // ends.
    ~PTYProcess() override;

    int masterFD() const { return m_master; }
    qint64 pid() const { return m_pid; }
    bool hasExited() const override { return m_exited; }
    bool isReading() const override { return m_reader && m_reader->isEnabled(); }
    // Bytes written but not yet taken by the terminal.
    qsizetype pendingInput() const { return m_outgoing.size(); }

    void write(const QByteArray& bytes) override;
    void setWindowSize(int columns, int rows) override;

private:
    void readAvailable();
    void writePending();
    void collectExit();

    // The most read in one wake-up of the event loop.
    static constexpr qsizetype readBudget = 64 * 1024;

    int m_master = -1;
    int m_pidfd = -1;
    qint64 m_pid = -1;
    bool m_exited = false;
    // The program ended; its exit is told once its last output was read.
    bool m_exitPending = false;
    int m_exitStatus = 0;
    QByteArray m_outgoing;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QSocketNotifier* m_exitWatch = nullptr;
};

} // namespace platform
