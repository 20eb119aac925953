/*
 * Wraps a few POSIX calls in Qt types and plain numbers: account lookup, address parsing and clock
 * reading, with a failed lookup or parse turned into nullopt or false.
 */
#include "SystemLookups.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <time.h>

#include <vector>

namespace platform {

namespace {

double milliseconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    // 2 s and 500000000 ns give 2000 + 500 = 2500.
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

std::optional<QString> homeFolderOf(const QString& user)
{
    // The reentrant form: the static buffer of getpwnam may be shared with other threads.
    passwd entry{};
    passwd* found = nullptr;
    // The strings of the entry point into this buffer, so it must live until decodeName has read
    // pw_dir.
    std::vector<char> buffer(16384);
    // An unknown user is no error: the call returns 0 and leaves found null, hence both checks.
    if (::getpwnam_r(QFile::encodeName(user).constData(), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        !found || !found->pw_dir)
        return std::nullopt;
    return QFile::decodeName(found->pw_dir);
}

bool isIPv4Literal(const QString& text)
{
    in_addr address{};
    return ::inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

bool isIPv6Literal(const QString& text)
{
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

double processCpuMilliseconds()
{
    return milliseconds(CLOCK_PROCESS_CPUTIME_ID);
}

double monotonicMilliseconds()
{
    return milliseconds(CLOCK_MONOTONIC);
}

} // namespace platform
