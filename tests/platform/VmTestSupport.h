#pragma once

#include "support/FdIo.h"
#include "support/WaitFor.h"

#include "platform/vm/VirtualMachine.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vmtest {

// Records the machine's delegate reports as signals, for QSignalSpy.
class RecordingDelegate final : public QObject, public platform::VirtualMachineDelegate {
    Q_OBJECT
public:
    void guestDidStop(platform::VirtualMachine&) override { emit guestStopped(); }
    void didStopWithError(platform::VirtualMachine&,
                          const platform::VirtualMachineError& error) override
    {
        emit stoppedWithError(error.description());
    }

signals:
    void guestStopped();
    void stoppedWithError(const QString& message);
};

// The two pipes of a console serial port, as the controller makes them.
struct SerialPipes {
    platform::UniqueFd guestInput;  // read end: the guest's input
    platform::UniqueFd hostInput;   // write end kept by the host
    platform::UniqueFd guestOutput; // write end: the guest's output
    platform::UniqueFd hostOutput;  // read end the host reads (non-blocking)
    QByteArray received;

    SerialPipes()
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0) {
            guestInput.reset(in[0]);
            hostInput.reset(in[1]);
            hostOutput.reset(out[0]);
            guestOutput.reset(out[1]);
            ::fcntl(hostOutput.get(), F_SETFL, O_NONBLOCK);
        }
    }
    platform::VirtualMachineConfiguration::SerialPort port() const
    {
        return {guestInput.get(), guestOutput.get()};
    }
    // Everything the guest wrote so far.
    const QByteArray& drain()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(hostOutput.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, n);
        return received;
    }
};

using testsupport::readUntil;
using testsupport::writeAll;

} // namespace vmtest
