/*
 * Keeps each descriptor with one owner, which closes its old one when it takes another.
 */
#include "SocketConnection.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

int UniqueFd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    // Resetting to the descriptor already held leaves it open.
    m_fd = fd;
}

UniqueFd UniqueFd::duplicate(int fd)
{
    if (fd < 0)
        return UniqueFd();
    // Numbers start at 3, clear of the standard streams; a failed call gives -1, an invalid owner.
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

bool SocketConnection::shutdownWrite()
{
    return m_fd.isValid() && ::shutdown(m_fd.get(), SHUT_WR) == 0;
}

} // namespace platform
