#pragma once

#include "support/FdIo.h"

#include "platform/vm/VirtualMachine.h"

#include <QByteArray>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vmtest {

// Runs a task to its end in a local event loop and returns its result or rethrows its
// error. (QCoro::waitFor of qcoro 0.8 never returns when the task throws.)
template <typename T> T wait(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    runner();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// The error text of a task that throws VirtualMachineError; empty when it succeeds.
template <typename T> QString failureOf(QCoro::Task<T>&& task)
{
    try {
        wait(std::move(task));
    } catch (const platform::VirtualMachineError& error) {
        return error.description();
    }
    return {};
}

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

// Reads from a socket-device connection until `needle` arrived, end of stream, or 5 seconds
// without data.
inline QByteArray readUntil(int fd, const QByteArray& needle = {})
{
    QByteArray data;
    for (;;) {
        if (!needle.isEmpty() && data.contains(needle))
            return data;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return data;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buffer, n);
    }
}

using testsupport::writeAll;

} // namespace vmtest
