#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace platform {

// The two ways starting a program on a pseudo-terminal fails.
class PTYError final : public core::Error {
public:
    enum class Kind { openptyFailed, spawnFailed };
    PTYError(Kind kind, int code)
        : m_kind(kind)
        , m_code(code)
    {
    }
    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    // "openpty failed: " or "posix_spawn failed: " and the system's message for the code.
    QString description() const override;

private:
    Kind m_kind;
    int m_code;
};

// One program on a pseudo-terminal, as the terminals of the application see it: output arrives
// through dataRead in the order read, input written with write() goes out whole and in order,
// and exited tells once that the program ended, after its last output. Deleting it hangs up the
// program's session. The Linux one is PTYProcess.
class PseudoTerminal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void write(const QByteArray& bytes) = 0;
    // The terminal's window size; the foreground job hears of a change.
    virtual void setWindowSize(int columns, int rows) = 0;
    virtual bool hasExited() const = 0;
    // Whether output is still awaited: false once the terminal reported its end.
    virtual bool isReading() const = 0;

    // The program's exit status as people read it: the exit code ("3"), or the signal that
    // ended it ("signal 9").
    static QString describeWaitStatus(int waitStatus);

signals:
    void dataRead(const QByteArray& bytes);
    // Once, after the program's last output was delivered; the raw wait status.
    void exited(int waitStatus);
};

} // namespace platform
