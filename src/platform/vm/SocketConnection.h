#pragma once

#include <QtGlobal>

namespace platform {

// An owned file descriptor: closed when the owner goes, moved but never copied.
class UniqueFd final {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Gives up ownership without closing.
    int release();
    void reset(int fd = -1);

    // A close-on-exec duplicate of `fd`; invalid when `fd` is not an open descriptor.
    static UniqueFd duplicate(int fd);

private:
    int m_fd = -1;
};

// One connection through the machine's socket device: a stream socket whose descriptor is
// read and written directly (plain read(2)/write(2), poll, non-blocking mode as the user
// chooses). Closing happens when the object goes; shutdownWrite() half-closes, so the other
// side reads end of stream while replies can still come back.
class SocketConnection final {
public:
    SocketConnection() = default;
    SocketConnection(UniqueFd fd, quint32 destinationPort)
        : m_fd(std::move(fd))
        , m_destinationPort(destinationPort)
    {
    }

    bool isValid() const { return m_fd.isValid(); }
    int fileDescriptor() const { return m_fd.get(); }
    quint32 destinationPort() const { return m_destinationPort; }

    // shutdown(SHUT_WR); false when the descriptor is closed or the call fails.
    bool shutdownWrite();
    void close() { m_fd.reset(); }
    // Hands the descriptor to the caller, who then closes it.
    int releaseFileDescriptor() { return m_fd.release(); }

private:
    UniqueFd m_fd;
    quint32 m_destinationPort = 0;
};

} // namespace platform
