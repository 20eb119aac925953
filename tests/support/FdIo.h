#pragma once

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

// Writes all of `data` to a blocking descriptor; false when the descriptor fails or closes.
inline bool writeAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads what arrives within `timeoutMs` of silence, until `needle` arrived (when one is named)
// or the stream ends.
inline QByteArray readUntil(int fd, const QByteArray& needle = {}, int timeoutMs = 5000)
{
    QByteArray data;
    for (;;) {
        if (!needle.isEmpty() && data.contains(needle))
            return data;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return data;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return data;
        data.append(buffer, n);
    }
}

// Reads exactly `count` bytes unless the stream ends or stays silent for `timeoutMs`.
inline QByteArray readBytes(int fd, qsizetype count, int timeoutMs = 5000)
{
    QByteArray data;
    while (data.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        char buffer[65536];
        const ssize_t n =
            ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - data.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

} // namespace testsupport
