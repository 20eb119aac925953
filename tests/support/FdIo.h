#pragma once

#include <QByteArray>

#include <cerrno>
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

} // namespace testsupport
