// A stand-in for the guest simulator, run by the simulated machine in tests:
//   vm-guest-standin --socket PATH --data DIR --secret-file FILE
//                    [--ignore-term | --default-term]
// It writes its arguments to DIR/standin-arguments.txt, listens on the Unix socket PATH and
// prints "listening" on its console (standard output). Each connection is echoed back; when
// the host half-closes, it answers "bye\n" and closes. A connection whose first bytes are
// "crash\n" makes it exit with status 3, "poweroff\n" with status 0. SIGTERM ends it with
// status 0, kills it (--default-term, as a program that does not handle it) or is ignored
// (--ignore-term).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void onTerm(int)
{
    _exit(0);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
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
    char buffer[16384];
    bool first = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (first) {
            const std::string start(buffer, size_t(n));
            if (start == "crash\n")
                _exit(3);
            if (start == "poweroff\n")
                _exit(0);
            first = false;
        }
        if (!writeAll(fd, buffer, size_t(n)))
            break;
    }
    writeAll(fd, "bye\n", 4);
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    std::string socketPath, dataDir, secretFile;
    bool ignoreTerm = false;
    bool defaultTerm = false;
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        all.push_back(arg);
        if (arg == "--socket" && i + 1 < argc)
            socketPath = argv[i + 1];
        else if (arg == "--data" && i + 1 < argc)
            dataDir = argv[i + 1];
        else if (arg == "--secret-file" && i + 1 < argc)
            secretFile = argv[i + 1];
        else if (arg == "--ignore-term")
            ignoreTerm = true;
        else if (arg == "--default-term")
            defaultTerm = true;
    }
    std::signal(SIGTERM, ignoreTerm ? SIG_IGN : defaultTerm ? SIG_DFL : onTerm);
    std::signal(SIGPIPE, SIG_IGN);

    if (!dataDir.empty()) {
        std::ofstream out(dataDir + "/standin-arguments.txt");
        for (const std::string& arg : all)
            out << arg << '\n';
    }

    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (server < 0 || socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "vm-guest-standin: no usable --socket\n");
        return 2;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 16) != 0) {
        std::fprintf(stderr, "vm-guest-standin: cannot listen: %s\n", std::strerror(errno));
        return 2;
    }
    std::printf("guest stand-in listening\n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(server, nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR)
                continue;
            return 2;
        }
        std::thread(serve, client).detach();
    }
}
