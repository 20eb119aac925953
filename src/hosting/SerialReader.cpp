/*
 * Pumps a pipe into a callback on a dedicated thread: the loop sleeps in poll() on the pipe and an
 * eventfd, decodes what it reads and passes it on, and ends at end of stream, on an error or when
 * the destructor signals the eventfd.
 */
#include "SerialReader.h"

#include <QStringDecoder>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace hosting {

SerialReader::SerialReader(platform::UniqueFd readEnd, Sink sink)
    : m_readEnd(std::move(readEnd))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // The thread gets bare descriptor numbers; they stay valid because the destructor joins it
    // before the members owning them are destroyed.
    m_thread = std::thread(&SerialReader::run, m_readEnd.get(), m_wake.get(), std::move(sink));
}

SerialReader::~SerialReader()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
}

void SerialReader::run(int fd, int wakeFd, Sink sink)
{
    char buffer[16384];
    // One decoder for the whole stream: a character cut between two reads is joined.
    QStringDecoder decoder(QStringDecoder::Utf8);
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the pipe, so destruction is not held up by steady output; what is still
        // unread is dropped.
        if (fds[1].revents != 0)
            return;
        // Any event counts, not just POLLIN: a hang-up without data leads to read(), which returns
        // 0 and ends the loop.
        if (fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        const QString text = decoder.decode(QByteArrayView(buffer, n));
        // The text is empty when a read brought only the first bytes of a character.
        if (sink && !text.isEmpty())
            sink(text);
    }
}

} // namespace hosting
