// A raw-bytes guest for the bridge benchmark: the same two servers on a Unix socket (what the
// simulated machine's socket device reaches) and on a loopback TCP port (reached directly).
// The first byte of a connection picks the server: 'E' echoes every byte back until end of
// stream; 'S' swallows everything and, at end of stream, answers the count as 8 bytes.
// Usage: bench_rawguest --socket <path> --listen <port>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void serve(int fd)
{
    static constexpr size_t bufferBytes = 1 << 20;
    // Left uninitialised: a one-byte echo then touches one page, not a whole megabyte.
    const std::unique_ptr<char[]> buffer(new char[bufferBytes]);
    char mode = 0;
    ssize_t n;
    do {
        n = ::recv(fd, &mode, 1, 0);
    } while (n < 0 && errno == EINTR);
    std::uint64_t count = 0;
    while (n > 0) {
        n = ::recv(fd, buffer.get(), bufferBytes, 0);
        if (n < 0 && errno == EINTR) {
            n = 1;
            continue;
        }
        if (n <= 0)
            break;
        count += std::uint64_t(n);
        if (mode == 'E' && !sendAll(fd, buffer.get(), size_t(n)))
            break;
    }
    if (mode == 'S' && n == 0)
        sendAll(fd, reinterpret_cast<const char*>(&count), sizeof count);
    ::close(fd);
}

void acceptLoop(int listener, bool tcp)
{
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (tcp) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        serve(fd);
    }
}

// Threads started up front, each taking the next connection and serving it to its end: a new
// connection costs no thread start, whose wait for a free core on a busy machine (up to a
// scheduler tick) would otherwise drown what is measured, on both sides alike.
constexpr int servingThreads = 8;

} // namespace

int main(int argc, char** argv)
{
    const char* socketPath = nullptr;
    int port = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0)
            socketPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--listen") == 0)
            port = std::atoi(argv[i + 1]);
    }
    if (!socketPath || port < 0) {
        std::fprintf(stderr, "bench_rawguest: --socket <path> --listen <port>\n");
        return 2;
    }

    const int local = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un unixAddress{};
    unixAddress.sun_family = AF_UNIX;
    std::strncpy(unixAddress.sun_path, socketPath, sizeof unixAddress.sun_path - 1);
    ::unlink(socketPath);
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in tcpAddress{};
    tcpAddress.sin_family = AF_INET;
    tcpAddress.sin_port = htons(std::uint16_t(port));
    tcpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(local, reinterpret_cast<const sockaddr*>(&unixAddress), sizeof unixAddress) != 0 ||
        ::listen(local, 1024) != 0 ||
        ::bind(tcp, reinterpret_cast<const sockaddr*>(&tcpAddress), sizeof tcpAddress) != 0 ||
        ::listen(tcp, 1024) != 0) {
        std::fprintf(stderr, "bench_rawguest: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("raw guest listening\n");
    std::fflush(stdout);
    for (int i = 0; i < servingThreads; ++i) {
        std::thread(acceptLoop, tcp, true).detach();
        if (i > 0)
            std::thread(acceptLoop, local, false).detach();
    }
    acceptLoop(local, false);
    return 0;
}
