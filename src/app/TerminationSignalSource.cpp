/*
 * Carries a signal number from the handler to the event loop through a socket pair: the handler
 * writes one byte, the notifier wakes readPipe(), and that emits received(). The pair is shared by
 * the whole file because a handler gets no object pointer, which is why a second instance stays
 * idle.
 */
#include "TerminationSignalSource.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void writeSignalToPipe(int signalNumber)
{
    // The write may change errno while the interrupted code has yet to read its own.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full pipe drops the byte, which only loses a repeat.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignalSource::TerminationSignalSource(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent)
{
    if (pipeFds[0] != -1) {
        qWarning("Velmora: termination signals are already being watched");
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        qWarning("Velmora: cannot watch termination signals: %s", strerror(errno));
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    // Watched before any handler is installed, so the first signal already has a reader.
    m_notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignalSource::readPipe);
    for (const int signalNumber : signalNumbers) {
        struct sigaction action = {};
        action.sa_handler = writeSignalToPipe;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) == 0)
            m_signals.append(signalNumber);
    }
}

TerminationSignalSource::~TerminationSignalSource()
{
    // An instance that never listened must not close a pair that belongs to another.
    if (!m_notifier)
        return;
    // The handlers go first, so that none writes to a closed descriptor.
    for (const int signalNumber : std::as_const(m_signals)) {
        struct sigaction action = {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

QList<int> TerminationSignalSource::quitSignals()
{
    return {SIGTERM, SIGINT, SIGHUP};
}

void TerminationSignalSource::readPipe()
{
    unsigned char byte = 0;
    // The socket does not block, so this drains what is queued and stops; SIGTERM arrives as 15.
    while (::read(pipeFds[1], &byte, 1) == 1)
        emit received(int(byte));
}

} // namespace app
